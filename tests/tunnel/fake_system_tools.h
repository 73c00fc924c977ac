// Stand-ins for systemctl and pkexec, written as shell scripts into a temporary folder that is put
// first on PATH. The real tools would change this machine's services or ask for a password; the
// fakes keep all their state in a temporary folder and start the service program the way systemd
// would, from the unit file the installer wrote.
#pragma once

#include <sys/prctl.h>

#include "tunnel_fixture.h"

namespace nimbo::tunnel_test {

class FakeSystemTools {
 public:
  // `root`: a temporary folder for the scripts, the unit folder and the fakes' state.
  explicit FakeSystemTools(const fs::path& root)
      : bin_(root / "fake-bin"),
        state_(root / "fake-state"),
        unitFolder_(root / "units"),
        packagedUnitFolder_(root / "packaged-units") {
    fs::create_directories(bin_);
    fs::create_directories(state_);
    fs::create_directories(unitFolder_);
    fs::create_directories(packagedUnitFolder_);
    WriteFile(bin_ / "systemctl", kSystemctl, fs::perms(0755));
    WriteFile(bin_ / "pkexec", kPkexec, fs::perms(0755));
    // The service the fake systemctl starts outlives the script that started it; as the
    // subreaper this test process gets it as a child and can reap it.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
  }

  ~FakeSystemTools() { stopService(); }

  // Puts the fakes first on PATH and points the service and the fakes at the temporary folders
  // (for this process and every program it starts), until `env` goes.
  void activate(ScopedEnv& env, const fs::path& socket, const fs::path& dataFolder) const {
    env.set("PATH", bin_.string() + ":" + EnvOr("PATH", "/usr/bin:/bin"));
    env.set("NIMBO_FAKE_SYSTEM_STATE", state_.string());
    env.set("NIMBO_SYSTEMD_UNIT_DIR", unitFolder_.string());
    env.set("NIMBO_SYSTEMD_PACKAGED_UNIT_DIR", packagedUnitFolder_.string());
    env.set("NIMBO_TUNNEL_SOCKET", socket.string());
    env.set("NIMBO_TUNNEL_DATA_DIR", dataFolder.string());
  }

  // Behaviour switches: "pkexec-decline" (the user dismisses the prompt), "no-start" (systemctl
  // start does nothing), "fail-enable", "fail-daemon-reload".
  void set(const std::string& flag) const { WriteFile(state_ / flag, ""); }
  // pkexec takes this long before it runs the program, like a user reading the password prompt.
  void delayPkexec(std::chrono::seconds delay) const {
    WriteFile(state_ / "pkexec-delay", std::to_string(delay.count()));
  }

  fs::path unitFile() const { return unitFolder_ / "nimbo-tunnel.service"; }
  // Where a package would have put the unit (systemd reads the written one first).
  fs::path packagedUnitFile() const { return packagedUnitFolder_ / "nimbo-tunnel.service"; }
  std::string systemctlCalls() const { return ReadFile(state_ / "systemctl-calls"); }
  std::string pkexecCalls() const { return ReadFile(state_ / "pkexec-calls"); }
  std::string serviceLog() const { return ReadFile(state_ / "service.log"); }

  // The pid of the service the fake systemctl started, or -1.
  pid_t servicePid() const {
    const std::string text = ReadFile(state_ / "pid");
    return text.empty() ? -1 : std::stoi(text);
  }

  // Ends the started service (as "systemctl stop" would) and reaps it.
  void stopService() const {
    const pid_t pid = servicePid();
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (WaitForExit(pid, std::chrono::seconds(20)) < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    fs::remove(state_ / "pid");
  }

 private:
  static constexpr const char* kSystemctl = R"sh(#!/bin/sh
# Test stand-in for systemctl: state in $NIMBO_FAKE_SYSTEM_STATE, units in $NIMBO_SYSTEMD_UNIT_DIR,
# then (as a package ships them) in $NIMBO_SYSTEMD_PACKAGED_UNIT_DIR.
state="$NIMBO_FAKE_SYSTEM_STATE"
echo "$*" >> "$state/systemctl-calls"
verb="$1"
unit="$2"
file="$NIMBO_SYSTEMD_UNIT_DIR/$unit"
[ -f "$file" ] || file="$NIMBO_SYSTEMD_PACKAGED_UNIT_DIR/$unit"
alive() {
  [ -f "$state/pid" ] || return 1
  pid=$(cat "$state/pid")
  [ -d "/proc/$pid" ] || return 1
  ! grep -q '^[0-9]* ([^)]*) Z' "/proc/$pid/stat"
}
case "$verb" in
  show)
    if [ -f "$file" ]; then echo "LoadState=loaded"; else echo "LoadState=not-found"; fi
    if alive; then echo "ActiveState=active"; else echo "ActiveState=inactive"; fi
    ;;
  daemon-reload|enable|disable)
    [ -f "$state/fail-$verb" ] && { echo "Failed to $verb" >&2; exit 1; }
    exit 0
    ;;
  start|restart)
    [ -f "$state/no-start" ] && exit 0
    alive && exit 0
    program=$(sed -n 's/^ExecStart="\(.*\)"$/\1/p' "$file")
    "$program" >> "$state/service.log" 2>&1 < /dev/null &
    echo $! > "$state/pid"
    ;;
  stop)
    if alive; then
      kill "$pid"
      i=0
      while alive && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
    fi
    ;;
esac
exit 0
)sh";

  static constexpr const char* kPkexec = R"sh(#!/bin/sh
# Test stand-in for pkexec: records the call; "declines" like a dismissed password prompt, and
# takes its time when asked to.
echo "$*" >> "$NIMBO_FAKE_SYSTEM_STATE/pkexec-calls"
[ -f "$NIMBO_FAKE_SYSTEM_STATE/pkexec-delay" ] && sleep "$(cat "$NIMBO_FAKE_SYSTEM_STATE/pkexec-delay")"
[ -f "$NIMBO_FAKE_SYSTEM_STATE/pkexec-decline" ] && exit 126
exec "$@"
)sh";

  fs::path bin_;
  fs::path state_;
  fs::path unitFolder_;
  fs::path packagedUnitFolder_;
};

}  // namespace nimbo::tunnel_test
