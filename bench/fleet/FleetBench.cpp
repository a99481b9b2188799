// The fleet harness: a ground and K simulated boards on one machine (see Fleet.h), run
// for each K under as much load as the drivers take, then K bare suppliers pushing the
// same structured event straight into the same channel (the channel's own limit), then
// faults under a steady load. Prints one table per part:
//   BUILD/bench/fleet/fleet_bench BUILD/specimen/specimen [--k 1,2,4,8,16,32]
//       [--seconds 10] [--fault-rate 20] [--cycle-us 1000] [--in-flight 16] [--no-faults]
//       [--limit 900] [--boards-receive] [--verbose]
// Every address is on loopback (ground 127.0.0.1, board i on 127.0.0.(i+1)); every process
// is stopped by process id, and all of them are killed when the run passes --limit
// seconds. Exit status 0 when the run completed, 2 on a failure, 3 past the limit.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/fleet/Fleet.h"

namespace {

using Corvane::Fleet::Clock;
using Corvane::Fleet::Fleet;
using Corvane::Fleet::IdleShare;
using Corvane::Fleet::Machine;
using Corvane::Fleet::MachineUsage;
using Corvane::Fleet::Percentile;
using Corvane::Fleet::ProcessUsage;
using Corvane::Fleet::Usage;

// Every process the run started, killed by the time limit.
constexpr int kMaxPids = 300;
// Read by the SIGALRM handler, so each slot is an atomic it can load on its own; as a static array
// it starts all zero, and zero slots are skipped, so an alarm before the first RememberPids kills
// nothing.
std::atomic<pid_t> startedPids[kMaxPids];

// Fills the slots in order: naming service, channel service, then each board; it must be called
// again after any start or restart, since a restarted process has a new pid the handler would not
// otherwise know.
void RememberPids(Fleet& fleet) {
  int n = 0;
  startedPids[n++] = fleet.Naming().Pid();
  startedPids[n++] = fleet.Events().Pid();
  for (int i = 0; i < fleet.BoardCount() && n < kMaxPids; ++i) {
    startedPids[n++] = fleet.Board(i).Pid();
  }
  // Clears the slots past the current set so that pids from an earlier, larger set are not killed.
  while (n < kMaxPids) {
    startedPids[n++] = 0;
  }
}

// Runs as the SIGALRM handler, so it uses only kill, write and _exit and no stdio; _exit skips
// destructors, which would otherwise try to stop processes that are already killed.
void OnTimeLimit(int) {
  for (auto& pid : startedPids) {
    const pid_t value = pid.load();
    if (value > 0) {
      kill(value, SIGKILL);
    }
  }
  const char message[] = "fleet_bench: time limit reached; every process killed\n";
  // The size minus one leaves out the terminating NUL.
  ssize_t ignored = write(2, message, sizeof message - 1);
  (void)ignored;
  _exit(3);
}

struct Args {
  std::string specimen;
  std::vector<int> ks = {1, 2, 4, 8, 16, 32};
  // Long enough that a stall of a few hundred milliseconds (32 boards hold 512 events in
  // flight) moves a rate by a few percent, not by a tenth.
  double seconds = 10;
  // Commands per second per board during the fault part.
  double faultRate = 20;
  bool faults = true;
  // Seconds handed to alarm().
  unsigned limit = 900;
  bool verbose = false;
  bool boardsReceive = false;
  long cycleUs = 1000;
  long inFlight = 16;
};

// A flag that takes a value matches only when another argument follows; otherwise it falls through
// and, starting with '-', throws. The first argument without a dash is the specimen and a second
// one throws. Errors from stoi, stod and stoul also reach main as std::exception.
Args Parse(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool more = i + 1 < argc;
    if (arg == "--k" && more) {
      // The list replaces the defaults: "--k 2,8" gives {2, 8}; an empty item such as in "2,,8"
      // makes stoi throw.
      args.ks.clear();
      std::stringstream list(argv[++i]);
      std::string item;
      while (std::getline(list, item, ',')) {
        args.ks.push_back(std::stoi(item));
      }
    } else if (arg == "--seconds" && more) {
      args.seconds = std::stod(argv[++i]);
    } else if (arg == "--fault-rate" && more) {
      args.faultRate = std::stod(argv[++i]);
    } else if (arg == "--limit" && more) {
      args.limit = static_cast<unsigned>(std::stoul(argv[++i]));
    } else if (arg == "--cycle-us" && more) {
      args.cycleUs = std::stol(argv[++i]);
    } else if (arg == "--in-flight" && more) {
      args.inFlight = std::stol(argv[++i]);
    } else if (arg == "--no-faults") {
      args.faults = false;
    } else if (arg == "--boards-receive") {
      args.boardsReceive = true;
    } else if (arg == "--verbose") {
      args.verbose = true;
    } else if (args.specimen.empty() && arg[0] != '-') {
      args.specimen = arg;
    } else {
      throw std::invalid_argument("unknown argument " + arg);
    }
  }
  if (args.specimen.empty()) {
    throw std::invalid_argument("the specimen binary is missing");
  }
  // Each board runs in a working directory of its own.
  char* absolute = realpath(args.specimen.c_str(), nullptr);
  if (absolute == nullptr) {
    throw std::invalid_argument("no specimen binary at " + args.specimen);
  }
  args.specimen = absolute;
  std::free(absolute);
  return args;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Sample {
  ProcessUsage channel;
  ProcessUsage naming;
  ProcessUsage drivers;  // summed
  ProcessUsage harness;  // load clients and the ground watcher
  MachineUsage machine;
};

// Driver figures are the sum over every board started so far; the harness figure is this process
// itself.
Sample Measure(Fleet& fleet) {
  Sample sample;
  sample.channel = Usage(fleet.Events().Pid());
  sample.naming = Usage(fleet.Naming().Pid());
  sample.harness = Usage(getpid());
  sample.machine = Machine();
  for (int i = 0; i < fleet.BoardCount(); ++i) {
    const ProcessUsage usage = Usage(fleet.Board(i).Pid());
    sample.drivers.cpuSeconds += usage.cpuSeconds;
    sample.drivers.rssKb += usage.rssKb;
    sample.drivers.privateKb += usage.privateKb;
  }
  return sample;
}

// Can exceed 100 for a process with several threads busy: 25 CPU seconds over a 10 s window give
// 250%.
double CpuShare(const ProcessUsage& before, const ProcessUsage& after, double seconds) {
  return 100.0 * (after.cpuSeconds - before.cpuSeconds) / seconds;
}

// Only the resident size after the window is shown, in MB: 51200 kB prints as 50.0.
std::string CpuRss(const ProcessUsage& before, const ProcessUsage& after, double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f%% / %.1f", CpuShare(before, after, seconds),
                static_cast<double>(after.rssKb) / 1024.0);
  return text;
}

// The drivers' memory is mostly pages of shared libraries that all of them share: their
// private memory is shown beside the sum of their resident sets.
std::string CpuRssPrivate(const ProcessUsage& before, const ProcessUsage& after, double seconds) {
  char text[80];
  std::snprintf(text, sizeof text, "%.0f%% / %.1f (%.1f)", CpuShare(before, after, seconds),
                static_cast<double>(after.rssKb) / 1024.0,
                static_cast<double>(after.privateKb) / 1024.0);
  return text;
}

// For each K, load runs through a half-second warm-up, then counts and usage are taken at both
// ends of one window; after the load stops, the bare suppliers run for the same window so that
// both rows share the machine's state.
void RunSweep(Fleet& fleet, const Args& args) {
  std::printf(
      "| K | offered ev/s | delivered ev/s | lost | dup | reord | p50 ms | p99 ms | bare ev/s "
      "| fleet/bare | channel CPU / RSS MB | naming CPU / RSS MB | drivers CPU / RSS MB "
      "(private) | clients+watcher CPU | idle | bare: channel CPU | bare: suppliers+watcher "
      "CPU | bare: idle |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  // 10 s gives 10000 ms; any part below a millisecond is dropped.
  const auto window = std::chrono::milliseconds(static_cast<long>(args.seconds * 1000));
  for (const int k : args.ks) {
    fleet.AddBoards(k);
    RememberPids(fleet);
    fleet.StartLoad(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // warm-up
    // Marks are taken just before and after the window, so only events sent inside it are counted.
    const std::vector<long> from = fleet.Marks();
    const Sample before = Measure(fleet);
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(window);
    const std::vector<long> to = fleet.Marks();
    const double elapsed = Seconds(Clock::now() - start);
    const Sample after = Measure(fleet);
    fleet.StopLoad();
    Fleet::Stats stats = fleet.Collect(from, to, std::chrono::seconds(5));

    const Sample bareBefore = Measure(fleet);
    const Clock::time_point bareStart = Clock::now();
    Fleet::Stats bare = fleet.RunBareSuppliers(k, window);
    const double bareElapsed = Seconds(Clock::now() - bareStart);
    const Sample bareAfter = Measure(fleet);
    // The bare rate is taken over the span from the first send to the last arrival: 90000 events
    // over 9.8 s give about 9184 ev/s; with nothing delivered the wall window is used, which keeps
    // the span from being zero.
    const double bareSpan =
        bare.delivered > 0 ? Seconds(bare.lastSeen - bare.firstSent) : elapsed;
    const double bareRate = static_cast<double>(bare.delivered) / bareSpan;
    // Offered load is divided by the wall window, while delivered load uses the delivery span, so
    // the two can differ even with no loss.
    const double offered = static_cast<double>(stats.sent) / elapsed;
    const double span = stats.delivered > 0 ? Seconds(stats.lastSeen - stats.firstSent) : elapsed;
    const double delivered = static_cast<double>(stats.delivered) / span;
    // The fleet/bare column prints 0 when the bare rate is 0, which keeps the division from being
    // by zero.
    std::printf(
        "| %d | %.0f | %.0f | %ld | %ld | %ld | %.2f | %.2f | %.0f (lost %ld) | %.2f "
        "| %s | %s | %s | %.0f%% | %.0f%% | %.0f%% | %.0f%% | %.0f%% |\n",
        k, offered, delivered, stats.lost, stats.duplicates, stats.reordered,
        Percentile(stats.latencyMs, 50), Percentile(stats.latencyMs, 99), bareRate, bare.lost,
        bareRate > 0 ? delivered / bareRate : 0.0,
        CpuRss(before.channel, after.channel, elapsed).c_str(),
        CpuRss(before.naming, after.naming, elapsed).c_str(),
        CpuRssPrivate(before.drivers, after.drivers, elapsed).c_str(),
        CpuShare(before.harness, after.harness, elapsed),
        100.0 * IdleShare(before.machine, after.machine),
        CpuShare(bareBefore.channel, bareAfter.channel, bareElapsed),
        CpuShare(bareBefore.harness, bareAfter.harness, bareElapsed),
        100.0 * IdleShare(bareBefore.machine, bareAfter.machine));
    std::fflush(stdout);
  }
}

// A recovery of -1 means no measure; a negative value from WaitEveryBoardSince means not every
// board was seen within its 15 s.
struct FaultResult {
  std::string name;
  Clock::time_point fault;
  Clock::time_point back;
  double recovery = -1;
};

// Runs on whatever boards the sweep left, under a fixed rate; after 1.5 s to settle, the faults
// follow one after another, each followed by 1.5 s of steady load.
void RunFaults(Fleet& fleet, const Args& args) {
  std::printf("\nFaults under %.0f commands/s per board, %d boards:\n\n", args.faultRate,
              fleet.BoardCount());
  std::printf(
      "| fault | outage s | every board again after s (from service back) | commands "
      "in window | refused | lost in window | lost, sent in the second before |\n"
      "|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  const std::vector<long> from = fleet.Marks();
  fleet.StartLoad(args.faultRate);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::vector<FaultResult> results;
  // A fault that throws is still followed by the pid refresh and the recovery wait, so the run
  // goes on.
  const auto run = [&](const std::string& name, const std::function<void()>& fault) {
    FaultResult result;
    result.name = name;
    result.fault = Clock::now();
    try {
      fault();
    } catch (const std::exception& e) {
      // Reported and counted: the run goes on with the next fault.
      std::printf("| %s | failed: %s |\n", name.c_str(), e.what());
    }
    RememberPids(fleet);
    result.back = Clock::now();
    // Recovery is counted from the moment the service is back, not from the fault.
    result.recovery = fleet.WaitEveryBoardSince(result.back, std::chrono::seconds(15));
    results.push_back(result);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  };
  run("channel service -9, restarted with its data", [&] { fleet.Events().Restart(true); });
  run("naming service -9, restarted on its data", [&] { fleet.Naming().Restart(); });
  run("driver of board 1 -9, restarted", [&] {
    fleet.Board(0).Kill();
    fleet.Board(0).Start();
  });
  // A channel service restarted empty has no channel, so it is made again before boards can
  // publish.
  run("channel service -9, restarted empty, channel made again", [&] {
    fleet.Events().Restart(false);
    fleet.MakeChannel();
  });
  fleet.StopLoad();
  const std::vector<long> to = fleet.Marks();
  const Fleet::Stats total = fleet.Collect(from, to, std::chrono::seconds(5));
  long lostInWindows = 0;
  // Losses are charged to a fault when they were sent in the second before it or between the fault
  // and back plus recovery. Faults are at least 1.5 s apart after each recovery, so these spans do
  // not overlap and no loss is counted twice.
  for (const FaultResult& result : results) {
    // Events still queued in a channel that dies are lost with it: counted apart.
    const Clock::time_point windowStart = result.fault;
    const Fleet::Stats before =
        fleet.CollectBetween(result.fault - std::chrono::seconds(1), result.fault);
    lostInWindows += before.lost;
    // One millisecond is added because the cast truncates: a recovery of 2.3456 s gives 2345 + 1 =
    // 2346 ms.
    const Clock::time_point windowEnd =
        result.recovery >= 0
            ? result.back + std::chrono::milliseconds(static_cast<long>(result.recovery * 1000) + 1)
            : result.back + std::chrono::seconds(15);
    const Fleet::Stats window = fleet.CollectBetween(windowStart, windowEnd);
    lostInWindows += window.lost;
    char recovery[32];
    if (result.recovery >= 0) {
      std::snprintf(recovery, sizeof recovery, "%.2f", result.recovery);
    } else {
      std::snprintf(recovery, sizeof recovery, "not within 15");
    }
    std::printf("| %s | %.2f | %s | %ld | %ld | %ld | %ld |\n", result.name.c_str(),
                Seconds(result.back - result.fault), recovery, window.sent, window.refused,
                window.lost, before.lost);
  }
  // What was lost outside every window is the total minus the sum of the losses charged to faults.
  std::printf("\nOver the whole fault run: %ld commands, %ld refused, %ld events lost, %ld of "
              "them outside every fault's window; %ld duplicates, %ld reordered.\n",
              total.sent, total.refused, total.lost, total.lost - lostInWindows,
              total.duplicates, total.reordered);
  std::printf("Ground watcher:\n");
  for (const std::string& line : fleet.WatcherReports()) {
    std::printf("  %s\n", line.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

// Exit status 2 on bad arguments or any exception, 3 from the time limit, 0 otherwise.
int main(int argc, char** argv) {
  Args args;
  try {
    args = Parse(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "fleet_bench: " << e.what() << "\nusage: fleet_bench SPECIMEN [--k 1,2,4] "
              << "[--seconds S] [--fault-rate R] [--no-faults] [--limit S] [--boards-receive] "
              << "[--verbose]" << std::endl;
    return 2;
  }
  // The alarm is armed before the Fleet is built, so a hang while its processes start is caught
  // too.
  signal(SIGALRM, OnTimeLimit);
  alarm(args.limit);
  try {
    Fleet::Options options;
    options.specimenBinary = args.specimen;
    options.verbose = args.verbose;
    options.boardsReceive = args.boardsReceive;
    options.cycleMicroseconds = args.cycleUs;
    options.inFlight = args.inFlight;
    Fleet fleet(options);
    RememberPids(fleet);
    // What the channel service spends with the watcher joined and no event flowing: its
    // delivery cycle polls on its own.
    const ProcessUsage idleBefore = Usage(fleet.Events().Pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const ProcessUsage idleAfter = Usage(fleet.Events().Pid());
    std::printf(
        "Fleet on %u cores: %.1f s per K, channel cycle %ld us, at most %ld events "
        "in flight per board or supplier; consumers: %s; channel CPU with no event: "
        "%.0f%%\n\n",
        std::thread::hardware_concurrency(), args.seconds, args.cycleUs, args.inFlight,
        args.boardsReceive ? "the watcher and every board" : "the watcher",
        CpuShare(idleBefore, idleAfter, 1.0));
    RunSweep(fleet, args);
    if (args.faults) {
      RunFaults(fleet, args);
    }
  } catch (const std::exception& e) {
    std::cerr << "fleet_bench: " << e.what() << std::endl;
    return 2;
  } catch (const CORBA::Exception& e) {
    std::cerr << "fleet_bench: CORBA exception " << e._name() << std::endl;
    return 2;
  }
  // The Fleet has already been destroyed at the end of the try block, so its shutdown also ran
  // under the limit; only then is the alarm cancelled.
  alarm(0);
  return 0;
}
