#pragma once
// An open file descriptor owned by one scope: closed when the scope ends or
// when another takes its place. Moves hand it on; it is never copied.

#include <unistd.h>

#include <utility>

namespace qorv::platform {

class Descriptor {
 public:
  explicit Descriptor(int inFD = -1) : fFD(inFD) {}
  ~Descriptor() { Reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& ioOther) noexcept : fFD(std::exchange(ioOther.fFD, -1)) {}
  Descriptor& operator=(Descriptor&& ioOther) noexcept {
    if (this != &ioOther) Reset(std::exchange(ioOther.fFD, -1));
    return *this;
  }

  int Get() const { return fFD; }
  bool IsOpen() const { return fFD >= 0; }
  // Closes what it holds and holds inFD instead.
  void Reset(int inFD = -1) {
    if (fFD >= 0) ::close(fFD);
    fFD = inFD;
  }
  // Hands the descriptor over to the caller, who closes it.
  int Release() { return std::exchange(fFD, -1); }

 private:
  int fFD;
};

}  // namespace qorv::platform
