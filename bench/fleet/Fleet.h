#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <omniORB4/CORBA.h>

#include "testing/EventService.h"
#include "testing/NamingService.h"
#include "testing/SpecimenBoard.h"
#include "tools/channels/ReceivedEvent.h"
#include "tools/channels/RejoiningWatcher.h"

namespace Corvane::Fleet {

using Clock = std::chrono::steady_clock;

// A fleet on one machine: a ground (omniNames and omniEvents on 127.0.0.1, each with its
// own data directory) and boards, board i (from 1) a driver on 127.0.0.(i+1) with board
// id i, task id 1 and server name "Board<i>", all on one channel. A load client per board
// sends TELEM commands carrying a per-board sequence number; a ground watcher (which
// rejoins its channel by itself) matches every event to its command. Every process is
// stopped by process id when the fleet is destroyed.
class Fleet {
 public:
  struct Options {
    std::string specimenBinary;
    std::string channel = "FleetChannel";
    long queueLength = 10000;  // the channel's queue (eventc -q)
    // The channel's delivery cycle (eventc -c); the service's own default is 100 ms,
    // which alone holds every event that long.
    long cycleMicroseconds = 1000;
    // Commands (or bare pushes) of one board whose events have not arrived yet, at most:
    // the load never runs ahead of what the ground receives by more than this, so the
    // latency is that of the path, not of a backlog growing in the channel.
    long inFlight = 16;
    // Every driver joins the channel as a consumer as well, with the driver's own defaults
    // (each received event described in its log), as on a payload where the drivers take
    // each other's events: every event then goes to K drivers and the watcher. Without it
    // only the watcher consumes. Either way the bare suppliers run against the same
    // consumers, the boards staying joined.
    bool boardsReceive = false;
    bool verbose = false;       // the watcher's losses and rejoins on standard error
  };

  // What became of the commands and events of one stretch of time.
  struct Stats {
    long sent = 0;        // commands sent
    long refused = 0;     // commands that failed (the driver or the channel was down)
    long delivered = 0;   // distinct events seen
    long lost = 0;        // commands that succeeded but whose event never came
    long duplicates = 0;  // events seen more than once
    long reordered = 0;   // events seen after a later one of the same board
    std::vector<double> latencyMs;  // command sent to event seen
    Clock::time_point firstSent = Clock::time_point::max();
    Clock::time_point lastSeen = Clock::time_point::min();
  };

  explicit Fleet(const Options& options);
  ~Fleet();
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  // Starts boards until `count` run. Throws std::runtime_error when one does not start.
  void AddBoards(int count);
  int BoardCount() const { return static_cast<int>(boards.size()); }
  Testing::SpecimenBoard& Board(int index) { return *boards.at(index); }
  Testing::NamingService& Naming() { return naming; }
  Testing::EventService& Events() { return events; }
  CORBA::ORB_ptr Orb() { return orb.in(); }
  // Makes the channel (again) under its name, with the fleet's queue length.
  void MakeChannel();
  // The watcher's report lines so far.
  std::vector<std::string> WatcherReports();

  // One load thread per board: `ratePerBoard` commands per second, or as fast as each
  // driver answers when 0. A failed command is counted and the driver looked up again.
  void StartLoad(double ratePerBoard);
  void StopLoad();

  // Per board, the number of commands sent so far: a mark in the load.
  std::vector<long> Marks();
  // Waits (at most `timeout`) until every command between the marks that succeeded has
  // its event, then counts.
  Stats Collect(const std::vector<long>& from, const std::vector<long>& to,
                std::chrono::milliseconds timeout);
  // Commands of each board sent at or after `since` whose events were lost, refused,
  // counted between `since` and `until`.
  Stats CollectBetween(Clock::time_point since, Clock::time_point until);
  // Waits until, for every board, an event of a command sent at or after `since` has
  // arrived; returns the seconds from `since` until the last board's such event, or -1
  // when some board had none within `timeout`.
  double WaitEveryBoardSince(Clock::time_point since, std::chrono::milliseconds timeout);

  // `suppliers` bare suppliers push the drivers' structured event straight into the
  // channel for `duration`, as fast as the channel takes them. Returns what the watcher
  // saw of them (latency: pushed to seen).
  Stats RunBareSuppliers(int suppliers, std::chrono::milliseconds duration);

 private:
  struct Record {
    Clock::time_point sent;
    Clock::time_point seen;
    int seenCount = 0;
    bool done = false;
    bool ok = false;
  };
  // Adds one command's fate (refused, delivered, duplicated, lost) to `stats`.
  static void CountRecord(const Record& record, Stats& stats);
  struct Track {
    std::mutex mutex;
    std::condition_variable seen;  // an event of this board arrived
    std::vector<Record> records;
    long maxSeen = -1;
    long reordered = 0;
    long okSent = 0;
    long seenDistinct = 0;
    long forgiven = 0;  // given up as lost by the in-flight window
  };
  // Waits until the track has room in its in-flight window (false when stopping).
  void AwaitRoom(Track& track, const std::atomic<bool>& running);

  void Watch();
  void Load(int index, double ratePerBoard);
  void OnEvent(const Corvane::Channels::ReceivedEvent& event);

  const Options options;
  Testing::NamingService naming;
  Testing::EventService events{naming};
  CORBA::ORB_var orb;
  std::vector<std::unique_ptr<Testing::SpecimenBoard>> boards;
  std::vector<std::unique_ptr<Track>> tracks;  // one per board, created before the board

  std::mutex reportMutex;
  std::vector<std::string> reports;
  std::unique_ptr<Corvane::Channels::RejoiningWatcher> watcher;
  std::atomic<bool> watching{true};
  std::thread watchThread;

  std::atomic<bool> loading{false};
  std::vector<std::thread> loaders;

  // Bare suppliers' events: sequence numbers per supplier.
  std::mutex bareMutex;
  std::vector<std::unique_ptr<Track>> bareTracks;
};

// Percentile `p` (0..100) of `values` (sorted in place); 0 when empty.
double Percentile(std::vector<double>& values, double p);

// CPU seconds (user and system) and resident memory (kB) of a process; zeros when it is
// gone. The resident memory counts the pages of shared libraries, which every driver
// shares with the others; the private part is the process's own anonymous memory.
struct ProcessUsage {
  double cpuSeconds = 0;
  long rssKb = 0;
  long privateKb = 0;
};
ProcessUsage Usage(pid_t pid);

// The machine's CPU time so far, in seconds summed over the cores: all of it, and the
// part that was idle (waiting for I/O counts as idle).
struct MachineUsage {
  double totalSeconds = 0;
  double idleSeconds = 0;
};
MachineUsage Machine();
// The idle share (0..1) of the machine between two samples.
double IdleShare(const MachineUsage& before, const MachineUsage& after);

}  // namespace Corvane::Fleet
