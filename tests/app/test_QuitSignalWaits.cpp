// The notices a run may wait on, and how a quit signal noted by the
// process's handler ends them: a dialog nobody answers (a stand-in dialog
// tool that never ends) and a question on a terminal nobody types on (a
// pipe), and the time a terminal question waits at most.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/PlatformNotification.h"
#include "platform/PlatformQuitRequest.h"
#include "tests/TempFolder.h"
#include "tests/WaitSupport.h"

namespace qorv {
namespace {

using qorv::testing::TempFolder;

// A question with "No", the default, and "Yes".
platform::Notice Question() {
  platform::Notice notice;
  notice.fHeader = "Open the log folder?";
  notice.fButtons = {"No", "Yes"};
  return notice;
}

// Runs the wait on a thread; whatever the wait does, the scope ends it and
// forgets the signal.
class Wait {
 public:
  explicit Wait(std::function<int()> inWait) : fAnswer(std::async(std::launch::async, std::move(inWait))) {}
  ~Wait() { platform::ForgetQuitSignal(); }
  // The answer, once the wait ended within the suite's patience (only a
  // wait that hangs meets it); -100 otherwise.
  int Answer() {
    return fAnswer.wait_for(qorv::testing::kPatience) == std::future_status::ready ? fAnswer.get() : -100;
  }

 private:
  std::future<int> fAnswer;
};

TEST(QuitSignalWaits, ADialogNobodyAnswersEndsOnAQuitSignalWithTheDefault) {
  TempFolder temp;
  // Tells that it runs, then waits for ever, as a dialog nobody answers.
  const std::string tool = temp / "zenity";
  const std::string started = temp / "started";
  std::ofstream(tool) << "#!/bin/sh\necho $$ > " << started << "\nexec sleep 600\n";
  chmod(tool.c_str(), 0755);
  Wait wait([&] { return platform::RunNoticeDialog(tool, Question()); });
  while (!std::filesystem::exists(started) || std::filesystem::file_size(started) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  platform::NoteQuitSignal(SIGTERM);
  const int answer = wait.Answer();
  // The dialog did not outlast its question.
  const pid_t dialog = std::stoi(TempFolder::Read(started));
  if (answer == -100) kill(dialog, SIGKILL);
  EXPECT_EQ(answer, 0);
  EXPECT_NE(kill(dialog, 0), 0);
}

TEST(QuitSignalWaits, ATerminalQuestionNobodyAnswersEndsOnAQuitSignalOrItsTimeLimit) {
  struct Case {
    const char* fName;
    bool fSignal;  // a quit signal once the question is asked
    int fLimitMs;  // the time to answer
  };
  const Case cases[] = {
      {"a quit signal", true, platform::kTerminalAnswerTimeLimit},
      {"the time limit", false, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    int typed[2];
    ASSERT_EQ(pipe2(typed, O_CLOEXEC), 0);
    FILE* input = fdopen(typed[0], "r");
    FILE* output = std::tmpfile();
    platform::SetTerminalAnswerTimeLimit(c.fLimitMs);
    {
      Wait wait([&] { return platform::AskOnTerminal(input, output, Question()); });
      // Asked: the prompt is out.
      for (int i = 0; i < 3000 && std::ftell(output) <= 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (c.fSignal) platform::NoteQuitSignal(SIGQUIT);
      const int answer = wait.Answer();
      // A wait that never ends is ended here by the end of the input.
      if (answer == -100) close(typed[1]);
      EXPECT_EQ(answer, 0);
    }
    platform::SetTerminalAnswerTimeLimit(platform::kTerminalAnswerTimeLimit);
    if (fcntl(typed[1], F_GETFD) != -1) close(typed[1]);
    std::fclose(input);
    std::fclose(output);
  }
}

}  // namespace
}  // namespace qorv
