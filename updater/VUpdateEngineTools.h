#pragma once
// The updater's module functions: its error codes ('UPQz'), its log
// records (component 'QzUP', through the process logger), the errors it
// raises with path parameters, the dump of an error stack into the log, and
// a few file utilities that callers of the toolbox use (the update run
// itself does not).
//
// Every function runs on the calling task and raises onto its error stack;
// logging without a process logger does nothing. The updater's own names
// stand outside the toolbox's namespace.

#include <sys/types.h>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "app/ILogger.h"
#include "files/VFilePath.h"
#include "memory_strings/IRefCountable.h"
#include "platform/PlatformPathWalk.h"
#include "runtime/VError.h"

namespace qorv {
class VErrorBase;
class VErrorContext;
class VFolder;
}  // namespace qorv

constexpr qorv::OsType kCOMPONENT_UPDATER = qorv::Tag("UPQz");
// The component of the updater's own log records.
constexpr qorv::OsType kUPDATER_LOG_SIGNATURE = qorv::Tag("QzUP");

constexpr qorv::VError MakeUpdaterError(int32_t inNumber) { return qorv::MakeVError(kCOMPONENT_UPDATER, inNumber); }

// The caller's process was still there after the longest wait.
constexpr qorv::VError VE_UPD_CALLER_STILL_RUNNING = MakeUpdaterError(1);      // -
// A bundle that is missing, or no bundle: "reason" says what it lacks.
constexpr qorv::VError VE_UPD_UPTODATE_APP_MISSING = MakeUpdaterError(2);      // "path", "reason"
constexpr qorv::VError VE_UPD_OUTDATED_APP_MISSING = MakeUpdaterError(3);      // "path", "reason"
constexpr qorv::VError VE_UPD_CANNOT_COPY_FILE = MakeUpdaterError(8);          // "srcPath", "dstPath"
// Setting the outdated bundle aside failed (retried), or no aside name is
// free.
constexpr qorv::VError VE_UPD_CANNOT_RENAME_OUTDATED = MakeUpdaterError(11);   // "srcPath", "dstPath"
constexpr qorv::VError VE_UPD_CANNOT_CREATE_PARENT = MakeUpdaterError(12);     // "path"
constexpr qorv::VError VE_UPD_CANNOT_COPY_UPTODATE = MakeUpdaterError(13);     // "from", "to"
// The two bundles are one, or the up-to-date one lies inside the other.
constexpr qorv::VError VE_UPD_SAME_OR_NESTED_APPS = MakeUpdaterError(14);      // "path"
// Another run kept the install path locked past the longest wait.
constexpr qorv::VError VE_UPD_INSTALL_BUSY = MakeUpdaterError(15);             // "path"
// Another run replaced the outdated bundle while this one waited.
constexpr qorv::VError VE_UPD_REPLACED_MEANWHILE = MakeUpdaterError(16);       // "path"
// A quit signal stopped the run before the install path changed.
constexpr qorv::VError VE_UPD_STOPPED_BY_SIGNAL = MakeUpdaterError(17);        // "signal"
// The update was made and the application restarted; only the old bundle
// could not go to the trash.
constexpr qorv::VError VE_UPD_OLD_NOT_TRASHED = MakeUpdaterError(18);          // "path"
// A run as root refuses an up-to-date bundle that someone else may change:
// an entry of it, or a folder above it, belongs to another user, may be
// written by a group other than root's, by everyone, or by a user its
// access list names, or who may change it cannot be told.
constexpr qorv::VError VE_UPD_OWNED_BY_ANOTHER = MakeUpdaterError(19);         // "path", "owner"
constexpr qorv::VError VE_UPD_GROUP_MAY_CHANGE = MakeUpdaterError(20);         // "path", "group"
constexpr qorv::VError VE_UPD_EVERYONE_MAY_CHANGE = MakeUpdaterError(21);      // "path"
constexpr qorv::VError VE_UPD_USER_MAY_CHANGE = MakeUpdaterError(24);          // "path", "user"
constexpr qorv::VError VE_UPD_WRITERS_UNKNOWN = MakeUpdaterError(25);          // "path"
// The up-to-date bundle holds a device node, which no bundle holds.
constexpr qorv::VError VE_UPD_DEVICE_IN_BUNDLE = MakeUpdaterError(22);         // "path"
// No trash took the old bundle: each one tried, and why.
constexpr qorv::VError VE_UPD_TRASH_REFUSED = MakeUpdaterError(23);            // "path", "trashes"
constexpr qorv::VError VE_UPD_BAD_CLIENT_INFO = MakeUpdaterError(41);          // "path", "reason"
// A symbolic link stood where the run opens no link.
constexpr qorv::VError VE_UPD_LINK_REFUSED = MakeUpdaterError(42);             // "path"
// The install folder's file system cannot rename the bundle there (an
// overlay's lower layer): the application was left as it was.
constexpr qorv::VError VE_UPD_CANNOT_EXCHANGE = MakeUpdaterError(30);          // "path", "reason"
// The new bundle was put in place, but the disk did not confirm it: the old
// one is kept aside ("dstPath"), and nothing is restarted or trashed.
constexpr qorv::VError VE_UPD_NOT_ON_DISK = MakeUpdaterError(31);              // "srcPath", "dstPath", "reason"
// No folder of the user's own could hold the install lock: each one tried,
// and why.
constexpr qorv::VError VE_UPD_NO_LOCK_FOLDER = MakeUpdaterError(32);           // "path", "folders"
// The outdated bundle is another user's in a sticky folder, where this user
// cannot rename it.
constexpr qorv::VError VE_UPD_OTHERS_IN_STICKY_FOLDER = MakeUpdaterError(33);  // "path", "owner"
// A run as root that a user started: the outdated bundle, or its folder, is
// neither root's nor that user's; the up-to-date bundle holds an entry that
// user may not read; who started the run cannot be told.
constexpr qorv::VError VE_UPD_NOT_THE_ASKERS = MakeUpdaterError(34);          // "path", "owner", "asker"
constexpr qorv::VError VE_UPD_ASKER_CANNOT_READ = MakeUpdaterError(35);       // "path", "owner", "asker", "reason"
constexpr qorv::VError VE_UPD_ASKER_UNKNOWN = MakeUpdaterError(36);           // -
// The file system cannot exchange two folders, and others may write the
// install folder: between two renames they could take the install path.
constexpr qorv::VError VE_UPD_RENAMES_EXPOSED = MakeUpdaterError(37);          // "path", "reason"
// Between two renames neither bundle could take the install path: both are
// whole where they are, named.
constexpr qorv::VError VE_UPD_LEFT_BETWEEN = MakeUpdaterError(38);             // "path", "new", "old"
// A run as root that a user started, over that user's own application,
// could not take that user's identity for good: nothing was changed.
constexpr qorv::VError VE_UPD_CANNOT_BECOME_ASKER = MakeUpdaterError(44);      // "path", "asker", "reason"
// A run as root that a user started: a path given as a bundle lies below a
// folder that user may not search; the up-to-date bundle is another
// application than the outdated one ("reason": the key that differs), or an
// older version of it ("reason": the versions).
constexpr qorv::VError VE_UPD_ASKER_CANNOT_REACH = MakeUpdaterError(50);       // "path", "asker"
constexpr qorv::VError VE_UPD_ANOTHER_APPLICATION = MakeUpdaterError(51);      // "path", "upToDate", "asker", "reason"
constexpr qorv::VError VE_UPD_OLDER_VERSION = MakeUpdaterError(52);            // "path", "upToDate", "asker", "reason"
constexpr qorv::VError VE_UPD_INSTALL_FAILED = MakeUpdaterError(100);          // -
constexpr qorv::VError VE_UPD_LOG_NOT_STARTED = MakeUpdaterError(101);         // -
// The log cannot be written in its folder, for the system's reason.
constexpr qorv::VError VE_UPD_LOG_NOT_WRITTEN = MakeUpdaterError(102);         // "path", "entryPosix", "reason"
// The log folder's path goes through a link another user planted.
constexpr qorv::VError VE_UPD_LOG_LINK_REFUSED = MakeUpdaterError(103);        // "path", "entryPosix", "linkOwner"
constexpr qorv::VError VE_UPD_RESTART_FAILED = MakeUpdaterError(120);          // -
// The update was made, but the application not restarted: in a run as
// root, the caller was another user's process that did not ask for the run.
constexpr qorv::VError VE_UPD_NOT_RESTARTED = MakeUpdaterError(121);           // "pid", "user", "what", "reason"
// The update was made, but the application not restarted: a run as root
// that a user started would have started it as root (a caller of root's,
// or none).
constexpr qorv::VError VE_UPD_NOT_RESTARTED_AS_ROOT = MakeUpdaterError(122);   // "asker", "reason"

// Every code the updater raises, in order.
constexpr qorv::VError kUpdaterErrors[] = {
    VE_UPD_CALLER_STILL_RUNNING, VE_UPD_UPTODATE_APP_MISSING,   VE_UPD_OUTDATED_APP_MISSING,
    VE_UPD_CANNOT_COPY_FILE,     VE_UPD_CANNOT_RENAME_OUTDATED, VE_UPD_CANNOT_CREATE_PARENT,
    VE_UPD_CANNOT_COPY_UPTODATE, VE_UPD_SAME_OR_NESTED_APPS,    VE_UPD_INSTALL_BUSY,
    VE_UPD_REPLACED_MEANWHILE,   VE_UPD_STOPPED_BY_SIGNAL,      VE_UPD_OLD_NOT_TRASHED,
    VE_UPD_OWNED_BY_ANOTHER,     VE_UPD_GROUP_MAY_CHANGE,       VE_UPD_EVERYONE_MAY_CHANGE,
    VE_UPD_USER_MAY_CHANGE,      VE_UPD_WRITERS_UNKNOWN,
    VE_UPD_DEVICE_IN_BUNDLE,     VE_UPD_TRASH_REFUSED,          VE_UPD_BAD_CLIENT_INFO,
    VE_UPD_LINK_REFUSED,         VE_UPD_CANNOT_EXCHANGE,        VE_UPD_NOT_ON_DISK,
    VE_UPD_NO_LOCK_FOLDER,       VE_UPD_OTHERS_IN_STICKY_FOLDER, VE_UPD_NOT_THE_ASKERS,
    VE_UPD_ASKER_CANNOT_READ,    VE_UPD_ASKER_UNKNOWN,          VE_UPD_RENAMES_EXPOSED,
    VE_UPD_LEFT_BETWEEN,         VE_UPD_CANNOT_BECOME_ASKER,    VE_UPD_ASKER_CANNOT_REACH,
    VE_UPD_ANOTHER_APPLICATION,  VE_UPD_OLDER_VERSION,
    VE_UPD_INSTALL_FAILED,       VE_UPD_LOG_NOT_STARTED,
    VE_UPD_LOG_NOT_WRITTEN,      VE_UPD_LOG_LINK_REFUSED,       VE_UPD_RESTART_FAILED,
    VE_UPD_NOT_RESTARTED,        VE_UPD_NOT_RESTARTED_AS_ROOT};

// ------------------------------------------------------------------ log
// The message formatted with the toolbox's printf conventions ("%S" takes
// a VString*), as one record of the level with the component 'QzUP'.
void Log(qorv::EMessageLevel inLevel, const char* inFormat, va_list inArgs);
void LogError(const char* inFormat, ...);
void LogWarning(const char* inFormat, ...);
void LogInfo(const char* inFormat, ...);
void LogDebug(const char* inFormat, ...);
// The records logged so far made durable in the log's file (see
// VLogger::MakeDurable), at the steps a power cut must find told: the
// start, the exchange's eve and outcome, the trash, the run's result.
void MakeLogDurable();

// ------------------------------------------------------------------ errors
// A user as every text of the updater names one: "name (number)", or the
// number alone when the password database has no name for it.
qorv::VString UserText(uid_t inUser);
// The group and groups of an identity as the texts name them: "group
// name (number); groups name (number), ...", the first eight groups, then
// how many there are.
qorv::VString GroupsText(gid_t inGroup, const std::vector<gid_t>& inGroups);
// The POSIX bytes of a path, without a trailing '/'.
std::string PosixBytesOf(const qorv::VFilePath& inPath);
// The text of POSIX path bytes, any bytes kept (as the file layer keeps
// them), and the POSIX text of a path: paths as their user knows them.
qorv::VString PosixTextOf(const std::string& inBytes);
qorv::VString PosixText(const qorv::VFilePath& inPath);
// The path of a file named by POSIX bytes.
qorv::VFilePath FilePathOf(const std::string& inPosix);

// Each pushes an error of the code with the paths' text as parameters and
// answers the code; a code of 0 raises nothing. Each path parameter X has
// a twin "XPosix", the POSIX form without a trailing '/', for the texts.
qorv::VError ThrowErrorWithPath(qorv::VError inCode, const qorv::VFilePath& inPath);                // "path"
qorv::VError ThrowErrorWithPaths(qorv::VError inCode, const qorv::VFilePath& inSource,
                                 const qorv::VFilePath& inDestination);                             // "srcPath", "dstPath"
qorv::VError ThrowErrorWithPathPair(qorv::VError inCode, const char* inFirstName, const qorv::VFilePath& inFirst,
                                    const char* inSecondName, const qorv::VFilePath& inSecond);
qorv::VError ThrowServiceError(qorv::VError inCode, const qorv::VString& inServiceName);            // "ServiceName"
qorv::VError ThrowErrorWithText(qorv::VError inCode, const char* inName, const qorv::VString& inText);
// Raises who besides root may change the entry at the POSIX path, whose
// type is that of inMode (a folder or not): ('UPQz', 19), 20, 21, 24 or 25.
void ThrowOthersMayChange(const std::string& inPath, qorv::platform::OtherWriter inWriter, mode_t inMode);
// Raises the code with the folder at the POSIX path ("path") and the text
// as the parameter inName; or the user's name and number as "owner".
void ThrowWithFolderAndText(qorv::VError inCode, const std::string& inPath, const char* inName,
                            const qorv::VString& inText);
void ThrowWithFolderAndUser(qorv::VError inCode, const std::string& inPath, uid_t inUser);

// The error's text as the user reads it: its description, else its short
// text (a file error names its entry by its POSIX path, "pathPosix").
void GetErrorText(const qorv::VErrorBase& inError, qorv::VString& outText);
// What a failure notice says of the context's errors: the newest one's
// text, and when that only says the install failed, the text of the error
// that made it fail on the next line; empty for no error.
void GetFailureText(const qorv::VErrorContext& inErrors, qorv::VString& outText);
// One ERROR record per error of the context, newest first or oldest first;
// nothing for a null or empty context.
void DumpErrorStack(qorv::VErrorContext* inContext, bool inNewestFirst);
void _LogError(qorv::VRefPtr<qorv::VErrorBase> inError);

// ------------------------------------------------------------------ files
// Copies the file, making the destination's folder first; 0, the folder's
// error, or ('UPQz', 8).
qorv::VError RobustCopyFile(const qorv::VFilePath& inSource, const qorv::VFilePath& inDestination,
                            uint32_t inOptions);
// Copies what the source folder holds into the destination (made when
// missing); false after raising ('qorv', 650) for a missing source, or the
// error with the destination's path.
bool RobustCopyFolderContent(const qorv::VFolder& inSource, qorv::VFolder& ioDestination, uint32_t inOptions);
bool RobustCopyFolderContent(const qorv::VFilePath& inSource, const qorv::VFilePath& inDestination,
                             uint32_t inOptions);
// The first file of the folder whose extension is the given one (compared
// without regard to case or accents): 0, ('qorv', 600) when none, ('qorv',
// 3) for a path that names no folder.
qorv::VError FindFileByExt(const qorv::VFilePath& inFolder, const qorv::VString& inExtension,
                           qorv::VFilePath& outFound);
qorv::VError FindFileByExt(const qorv::VFolder& inFolder, const qorv::VString& inExtension,
                           qorv::VFilePath& outFound);
