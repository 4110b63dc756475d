// platform/host/internal/uucp_lock.h: the lock file that serial programs
// agree on: `LCK..name` in the lock directory, holding the owner's PID as ten
// ASCII characters and a newline.
#pragma once

#include <string>
#include <string_view>

namespace platform::host::internal {

// $ZARN_LOCK_DIR when set, else /var/lock, else /run/lock (the first that can
// be written); empty when none can.
[[nodiscard]] std::string LockDirectory();
// "LCK..ttyUSB0" for /dev/ttyUSB0; below /dev the slashes become '_'
// ("LCK..pts_3"), so two devices never share a name.
[[nodiscard]] std::string LockFileName(std::string_view devicePath);

class UucpLock {
 public:
  // Takes the lock for a device. A lock left by a process that no longer
  // runs is taken over; one held by a live process is refused with LineError.
  // Without a writable lock directory the device is opened unlocked (with a
  // warning), except when $ZARN_LOCK_DIR names it, which must then work.
  explicit UucpLock(std::string_view devicePath);
  ~UucpLock();  // removes the file, if it still names this process
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }  // empty: no lock file
  [[nodiscard]] bool held() const { return !path_.empty(); }

 private:
  std::string path_;
};

}  // namespace platform::host::internal
