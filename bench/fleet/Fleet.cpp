/*
 * Runs a load benchmark for a fleet of simulated boards sharing one event channel, and samples CPU
 * and memory use from /proc. One Track per board and one per bare supplier holds a Record per
 * command or push, indexed by sequence number. Sender threads (Load, or the threads in
 * RunBareSuppliers) append a Record before sending. The watcher thread's OnEvent marks that Record
 * seen, using the Seq field of the arriving event. The Collect methods and WaitEveryBoardSince
 * read the Records back under each Track's mutex, and AwaitRoom holds each sender to at most
 * options.inFlight unanswered sends.
 */
#include "bench/fleet/Fleet.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

#include <omniORB4/Naming.hh>

#include "specimen/idl/Talis.hh"
#include "testing/ChildProcess.h"
#include "tools/channels/ChannelPublisher.h"
#include "tools/channels/ReceivedEvent.h"
#include "tools/channels/RejoiningWatcher.h"
#include "tools/channels/ResolveChannel.h"

namespace Corvane::Fleet {

namespace {

// Board i is 127.0.0.(i+1): 127.0.0.1 is the ground.
constexpr int kMaxBoards = 253;
constexpr int kMaxBareSuppliers = 64;

// Returns ~0UL when the field is missing or is neither a ULong nor a UShort, so callers test for
// that one value instead of a flag.
unsigned long UnsignedField(const Corvane::Channels::ReceivedEvent& event, const char* name) {
  const CORBA::Any* value = event.Field(name);
  if (value == nullptr) {
    return ~0UL;
  }
  CORBA::ULong ulongValue = 0;
  CORBA::UShort ushortValue = 0;
  if (*value >>= ulongValue) {
    return ulongValue;
  }
  if (*value >>= ushortValue) {
    return ushortValue;
  }
  return ~0UL;
}

}  // namespace

// Takes the index as the floor of p% of the count, capped at the last element. For 5 values, p=50
// gives index 2 (the median) and p=100 gives min(4, 5) = 4.
double Percentile(std::vector<double>& values, double p) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const std::size_t index = std::min(
      values.size() - 1, static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size())));
  return values[index];
}

ProcessUsage Usage(pid_t pid) {
  ProcessUsage usage;
  if (pid <= 0) {
    return usage;
  }
  std::string text;
  // When the process is gone, fopen fails and text stays empty, so rfind finds no ')' and
  // cpuSeconds stays 0.
  if (FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re")) {
    char buffer[1024];
    const std::size_t length = std::fread(buffer, 1, sizeof buffer, stat);
    text.assign(buffer, length);
    std::fclose(stat);
  }
  // Searches from the end because the command name in parentheses may itself contain spaces or
  // ')'. The +2 skips ") " so the first token read is the state, field 3.
  const std::size_t close = text.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
      if (number == 14) {
        utime = std::stoull(field);
      } else if (number == 15) {
        stime = std::stoull(field);
      }
    }
    // Converts clock ticks to seconds: 250 ticks at 100 ticks per second give 2.5 s.
    usage.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      // std::stol skips the spaces after the label and stops at " kB", so "VmRSS:   5120 kB"
      // yields 5120.
      usage.rssKb = std::stol(line.substr(6));
    } else if (line.rfind("RssAnon:", 0) == 0) {
      usage.privateKb = std::stol(line.substr(8));
    }
  }
  return usage;
}

MachineUsage Machine() {
  MachineUsage usage;
  // Only the first line, the sum over all cores labelled "cpu", is read.
  std::ifstream stat("/proc/stat");
  std::string label;
  stat >> label;
  if (label != "cpu") {
    return usage;
  }
  // user nice system idle iowait irq softirq steal; guest time is inside user already.
  unsigned long long ticks[8] = {};
  for (unsigned long long& value : ticks) {
    stat >> value;
  }
  unsigned long long total = 0;
  for (const unsigned long long value : ticks) {
    total += value;
  }
  const double perSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
  usage.totalSeconds = static_cast<double>(total) / perSecond;
  // Fields 3 and 4 are idle and iowait, so time waiting for I/O counts as idle.
  usage.idleSeconds = static_cast<double>(ticks[3] + ticks[4]) / perSecond;
  return usage;
}

// Example: before total 100, idle 60; after total 140, idle 90 gives 30/40 = 0.75. A span of zero
// or less returns 0 rather than dividing.
double IdleShare(const MachineUsage& before, const MachineUsage& after) {
  const double total = after.totalSeconds - before.totalSeconds;
  return total > 0 ? (after.idleSeconds - before.idleSeconds) / total : 0;
}

Fleet::Fleet(const Options& optionsIn) : options(optionsIn) {
  // Tracks for every possible board are made up front, so OnEvent can index them by board number
  // without locking the vector, and the vector never changes while threads read it.
  for (int i = 0; i < kMaxBoards; ++i) {
    tracks.push_back(std::make_unique<Track>());
  }
  for (int i = 0; i < kMaxBareSuppliers; ++i) {
    bareTracks.push_back(std::make_unique<Track>());
  }
  // The endpoint has no port, so the ORB picks one. The nullptr pair ends the option list.
  const char* orbOptions[][2] = {{"endPoint", "giop:tcp:127.0.0.1:"},
                                 {"clientCallTimeOutPeriod", "5000"},
                                 {"clientConnectTimeOutPeriod", "2000"},
                                 {nullptr, nullptr}};
  int argc = 0;
  char* argv[] = {nullptr};
  orb = CORBA::ORB_init(argc, argv, "omniORB4", orbOptions);
  CORBA::Object_var object = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(object);
  PortableServer::POAManager_var manager = poa->the_POAManager();
  manager->activate();
  // The channel must exist before the watcher resolves it by name below.
  MakeChannel();
  CORBA::Object_var root = orb->string_to_object(naming.Corbaloc().c_str());
  watcher = std::make_unique<Corvane::Channels::RejoiningWatcher>(
      orb.in(), root.in(), options.channel, "", [this](const std::string& line) {
        std::lock_guard<std::mutex> guard(reportMutex);
        reports.push_back(line);
        if (options.verbose) {
          std::cerr << "watcher: " << line << std::endl;
        }
      });
  // Started last because Watch dereferences watcher.
  watchThread = std::thread([this] { Watch(); });
}

Fleet::~Fleet() {
  // Load threads use the ORB and the watcher fills Tracks, so both kinds of thread are joined
  // before the watcher, the boards and the ORB go away, in that order.
  StopLoad();
  watching = false;
  if (watchThread.joinable()) {
    watchThread.join();
  }
  watcher.reset();
  boards.clear();
  orb->destroy();
}

void Fleet::MakeChannel() {
  // Just after a restart the factory may not serve yet although its port answers.
  int status = -1;
  // Up to 10 runs with 200 ms between them; the loop ends on the first exit status of 0.
  for (int attempt = 0; attempt < 10 && status != 0; ++attempt) {
    if (attempt > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The -c argument passes cycleMicroseconds times 1000, so the default 1000 becomes "1000000".
    Testing::RunProgram({"eventc", "-n", options.channel, "-q", std::to_string(options.queueLength),
                         "-c", std::to_string(options.cycleMicroseconds * 1000),
                         "-ORBInitRef", naming.InitRef(), "-ORBendPoint", "giop:tcp:127.0.0.1:",
                         "-ORBclientConnectTimeOutPeriod", "2000", "-ORBclientCallTimeOutPeriod",
                         "5000"},
                        &status, 15000);
  }
  if (status != 0) {
    throw std::runtime_error("eventc could not make channel " + options.channel);
  }
}

std::vector<std::string> Fleet::WatcherReports() {
  std::lock_guard<std::mutex> guard(reportMutex);
  return reports;
}

void Fleet::AddBoards(int count) {
  if (count > kMaxBoards) {
    throw std::runtime_error("at most " + std::to_string(kMaxBoards) + " boards");
  }
  // A count at or below the current number of boards starts nothing. Boards are only added,
  // numbered on from the last one.
  while (BoardCount() < count) {
    const int number = BoardCount() + 1;
    Testing::SpecimenBoard::Config config;
    // Host number is board number + 1, so board 1 gets host 2 and host 1 stays the ground's.
    config.hostNumber = number + 1;
    config.boardID = static_cast<unsigned short>(number);
    config.taskID = 1;
    config.serverName = "Board" + std::to_string(number);
    config.channel = options.channel;
    config.description = "simulated board " + std::to_string(number);
    config.receiveEnable = options.boardsReceive;
    config.displayReceivedEvents = options.boardsReceive;
    auto board = std::make_unique<Testing::SpecimenBoard>(options.specimenBinary, config,
                                                          naming.InitRef());
    board->Start();
    boards.push_back(std::move(board));
  }
}

void Fleet::Watch() {
  while (watching) {
    Corvane::Channels::ReceivedEvent event;
    // The 100 ms wait bounds how long the destructor waits for this loop to see watching turn
    // false.
    if (watcher->Next(event, std::chrono::milliseconds(100))) {
      OnEvent(event);
    }
  }
}

void Fleet::OnEvent(const Corvane::Channels::ReceivedEvent& event) {
  // Taken before any lock, so time spent waiting for the track's mutex does not add to the
  // measured latency.
  const Clock::time_point now = Clock::now();
  Track* track = nullptr;
  const unsigned long address = UnsignedField(event, "GeneratorAddress");
  if (event.eventName == "Telem") {
    // For Telem events the board number sits above the low byte of the address: 0x0305 (773) gives
    // board 3, tracks[2].
    const unsigned long board = address >> 8;
    if (board >= 1 && board <= kMaxBoards) {
      track = tracks[board - 1].get();
    }
  } else if (event.eventName == "Bare") {
    if (address >= 1 && address <= kMaxBareSuppliers) {
      track = bareTracks[address - 1].get();
    }
  }
  const unsigned long seq = UnsignedField(event, "Seq");
  if (track == nullptr || seq == ~0UL) {
    return;
  }
  std::lock_guard<std::mutex> guard(track->mutex);
  // A sequence number with no Record yet (including after RunBareSuppliers cleared the track) is
  // ignored.
  if (seq >= track->records.size()) {
    return;
  }
  Record& record = track->records[seq];
  // Only the first sighting sets the time and wakes AwaitRoom; later ones only raise seenCount,
  // which CountRecord reports as duplicates.
  if (record.seenCount++ == 0) {
    record.seen = now;
    ++track->seenDistinct;
    track->seen.notify_all();
  }
  // Reordering is judged against the highest sequence number seen so far on this track: seeing 7
  // after 9 counts one.
  if (static_cast<long>(seq) < track->maxSeen) {
    ++track->reordered;
  }
  track->maxSeen = std::max(track->maxSeen, static_cast<long>(seq));
}

void Fleet::AwaitRoom(Track& track, const std::atomic<bool>& running) {
  std::unique_lock<std::mutex> lock(track.mutex);
  const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(1);
  const auto room = [&] {
    // Outstanding is okSent - seenDistinct - forgiven. With inFlight 16, okSent 20, seenDistinct 3
    // and forgiven 0, 17 are outstanding, so the sender waits. A false running also ends the wait.
    return track.okSent - track.seenDistinct - track.forgiven < options.inFlight || !running;
  };
  if (!track.seen.wait_until(lock, giveUp, room)) {
    // Nothing came for a second: what is outstanding is lost (a fault); go on.
    track.forgiven = track.okSent - track.seenDistinct;
  }
}

void Fleet::StartLoad(double ratePerBoard) {
  // Stopping first means each track never has two loaders. Only boards present now get a loader;
  // boards added later need another StartLoad.
  StopLoad();
  loading = true;
  for (int i = 0; i < BoardCount(); ++i) {
    loaders.emplace_back([this, i, ratePerBoard] { Load(i, ratePerBoard); });
  }
}

void Fleet::StopLoad() {
  loading = false;
  for (auto& track : tracks) {
    // Notifying under the mutex means a loader in AwaitRoom cannot miss the change of loading
    // between testing it and waiting. Bare tracks are not notified here; they use their own flag.
    std::lock_guard<std::mutex> guard(track->mutex);
    track->seen.notify_all();
  }
  for (std::thread& loader : loaders) {
    loader.join();
  }
  loaders.clear();
}

void Fleet::Load(int index, double ratePerBoard) {
  Track& track = *tracks[index];
  const std::string name = boards[index]->GetConfig().serverName;
  Corvane::Talis::ISpecimen_var driver;
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(ratePerBoard > 0 ? 1.0 / ratePerBoard : 0));
  Clock::time_point next = Clock::now();
  while (loading) {
    // The driver is resolved by its server name through the naming service, retrying every 50 ms
    // until it narrows to a non-nil reference or loading stops.
    if (CORBA::is_nil(driver)) {
      try {
        CORBA::Object_var root = orb->string_to_object(naming.Corbaloc().c_str());
        CosNaming::NamingContext_var context = CosNaming::NamingContext::_narrow(root);
        CosNaming::Name entry;
        entry.length(1);
        entry[0].id = name.c_str();
        entry[0].kind = "";
        CORBA::Object_var object = context->resolve(entry);
        driver = Corvane::Talis::ISpecimen::_narrow(object);
      } catch (const CORBA::Exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      if (CORBA::is_nil(driver)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
    }
    AwaitRoom(track, loading);
    std::size_t seq = 0;
    {
      std::lock_guard<std::mutex> guard(track.mutex);
      // The Record exists before the command goes out, so an event that arrives before SendCommand
      // returns still finds it in OnEvent.
      seq = track.records.size();
      track.records.push_back(Record{});
      track.records.back().sent = Clock::now();
      ++track.okSent;  // taken back below when the command fails
    }
    CORBA::Any command;
    // The sequence number is the Record's index, carried in the event's Seq field so OnEvent can
    // match it.
    const std::string text = "TELEM Telem Telemetry Fleet Seq,ulong," + std::to_string(seq);
    command <<= text.c_str();
    CORBA::Any_var result;
    bool ok = false;
    try {
      driver->SendCommand(command, "fleet", "", result.out());
      ok = true;
    } catch (const CORBA::Exception&) {
      driver = Corvane::Talis::ISpecimen::_nil();  // looked up again: it may have moved
    }
    {
      std::lock_guard<std::mutex> guard(track.mutex);
      track.records[seq].done = true;
      track.records[seq].ok = ok;
      track.okSent -= ok ? 0 : 1;
    }
    if (!ok) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (ratePerBoard > 0) {
      // Steps from the previous deadline rather than from now, so the mean rate holds even when a
      // send runs late.
      next += period;
      const Clock::time_point now = Clock::now();
      if (now - next > std::chrono::seconds(1)) {
        next = now;  // fell far behind (an outage): do not burst to catch up
      }
      std::this_thread::sleep_until(next);
    }
  }
}

std::vector<long> Fleet::Marks() {
  std::vector<long> marks;
  for (int i = 0; i < BoardCount(); ++i) {
    std::lock_guard<std::mutex> guard(tracks[i]->mutex);
    // Each mark is the record count, that is, the next sequence number of that board.
    marks.push_back(static_cast<long>(tracks[i]->records.size()));
  }
  return marks;
}

void Fleet::CountRecord(const Record& record, Stats& stats) {
  ++stats.sent;
  // A failed send counts as refused. A sent record that was never seen counts as lost; one not yet
  // done and unseen counts as neither.
  stats.refused += record.done && !record.ok ? 1 : 0;
  stats.firstSent = std::min(stats.firstSent, record.sent);
  if (record.seenCount > 0) {
    ++stats.delivered;
    stats.duplicates += record.seenCount - 1;
    stats.lastSeen = std::max(stats.lastSeen, record.seen);
    stats.latencyMs.push_back(
        std::chrono::duration<double, std::milli>(record.seen - record.sent).count());
  } else if (record.ok) {
    ++stats.lost;
  }
}

Fleet::Stats Fleet::Collect(const std::vector<long>& from, const std::vector<long>& to,
                            std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    bool drained = true;
    // The number of boards comes from the size of from; to must be at least as long. A record
    // holds up draining only if it was sent successfully and is still unseen. The scan stops at
    // the first such record and retries every 20 ms until the deadline.
    for (std::size_t i = 0; i < from.size() && drained; ++i) {
      std::lock_guard<std::mutex> guard(tracks[i]->mutex);
      for (long seq = from[i]; seq < to[i] && drained; ++seq) {
        const Record& record = tracks[i]->records[seq];
        drained = !record.done || !record.ok || record.seenCount > 0;
      }
    }
    if (drained || Clock::now() >= deadline) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Stats stats;
  for (std::size_t i = 0; i < from.size(); ++i) {
    std::lock_guard<std::mutex> guard(tracks[i]->mutex);
    for (long seq = from[i]; seq < to[i]; ++seq) {
      CountRecord(tracks[i]->records[seq], stats);
    }
    // reordered is kept per track, not per record, so this adds every reorder since the previous
    // Collect and then resets it, including reorders outside the marks.
    stats.reordered += tracks[i]->reordered;
    tracks[i]->reordered = 0;
  }
  return stats;
}

// Counts records by send time with the same rules as CountRecord, but without latency, firstSent,
// lastSeen or reordering, and without waiting for events.
Fleet::Stats Fleet::CollectBetween(Clock::time_point since, Clock::time_point until) {
  Stats stats;
  for (int i = 0; i < BoardCount(); ++i) {
    std::lock_guard<std::mutex> guard(tracks[i]->mutex);
    for (const Record& record : tracks[i]->records) {
      if (record.sent < since || record.sent >= until) {
        continue;
      }
      ++stats.sent;
      stats.refused += record.done && !record.ok ? 1 : 0;
      if (record.seenCount > 0) {
        ++stats.delivered;
        stats.duplicates += record.seenCount - 1;
      } else if (record.ok) {
        ++stats.lost;
      }
    }
  }
  return stats;
}

double Fleet::WaitEveryBoardSince(Clock::time_point since, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    Clock::time_point last = since;
    bool all = true;
    for (int i = 0; i < BoardCount() && all; ++i) {
      std::lock_guard<std::mutex> guard(tracks[i]->mutex);
      bool found = false;
      Clock::time_point first = Clock::time_point::max();
      // Walks newest to oldest and stops at the first record sent before since. Records are
      // appended in send order, so all later ones are newer.
      for (auto it = tracks[i]->records.rbegin(); it != tracks[i]->records.rend(); ++it) {
        if (it->sent < since) {
          break;
        }
        if (it->seenCount > 0) {
          found = true;
          first = std::min(first, it->seen);
        }
      }
      all = found;
      if (found) {
        // Each board contributes its earliest sighting among those commands; the result is the
        // latest of these. Boards first seen at since+0.2 s and since+0.5 s give 0.5.
        last = std::max(last, first);
      }
    }
    if (all) {
      return std::chrono::duration<double>(last - since).count();
    }
    if (Clock::now() >= deadline) {
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Fleet::Stats Fleet::RunBareSuppliers(int suppliers, std::chrono::milliseconds duration) {
  // Requests above the number of bare tracks are reduced to it; the tracks are reset so sequence
  // numbers start from 0 for this run.
  suppliers = std::min(suppliers, kMaxBareSuppliers);
  for (int i = 0; i < suppliers; ++i) {
    std::lock_guard<std::mutex> guard(bareTracks[i]->mutex);
    bareTracks[i]->records.clear();
    bareTracks[i]->maxSeen = -1;
    bareTracks[i]->reordered = 0;
    bareTracks[i]->okSent = 0;
    bareTracks[i]->seenDistinct = 0;
    bareTracks[i]->forgiven = 0;
  }
  const Clock::time_point end = Clock::now() + duration;
  // Nothing clears pushing: each thread ends at end, and AwaitRoom here returns only on room or
  // after its one-second give-up.
  std::atomic<bool> pushing{true};
  std::vector<std::thread> threads;
  for (int i = 0; i < suppliers; ++i) {
    threads.emplace_back([this, i, end, &pushing] {
      Track& track = *bareTracks[i];
      CosNotification::StructuredEvent event =
          Corvane::Channels::MakeStructuredEvent("Fleet", "Telemetry", "Bare");
      CORBA::Any value;
      value <<= static_cast<CORBA::UShort>(i + 1);
      Corvane::Channels::AddField(event, "GeneratorAddress", value);
      // The same Any is reused: 0.0 goes to both Latitude and Longitude, then a ULong 0 to Seq.
      value <<= 0.0;
      Corvane::Channels::AddField(event, "Latitude", value);
      Corvane::Channels::AddField(event, "Longitude", value);
      value <<= static_cast<CORBA::ULong>(0);
      Corvane::Channels::AddField(event, "Seq", value);
      std::unique_ptr<Corvane::Channels::ChannelPublisher> publisher;
      while (Clock::now() < end) {
        try {
          if (!publisher) {
            CORBA::Object_var root = orb->string_to_object(naming.Corbaloc().c_str());
            CosEventChannelAdmin::EventChannel_var channel =
                Corvane::Channels::ResolveChannel(root.in(), options.channel, "");
            publisher = std::make_unique<Corvane::Channels::ChannelPublisher>(channel.in());
          }
        } catch (const CORBA::Exception&) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          continue;
        }
        AwaitRoom(track, pushing);
        std::size_t seq = 0;
        {
          std::lock_guard<std::mutex> guard(track.mutex);
          seq = track.records.size();
          track.records.push_back(Record{});
          track.records.back().sent = Clock::now();
          ++track.okSent;
        }
        // Index 3 is the fourth field added above, Seq; only this value changes between pushes.
        event.filterable_data[3].value <<= static_cast<CORBA::ULong>(seq);
        bool ok = false;
        try {
          publisher->Push(event);
          ok = true;
        } catch (const CORBA::Exception&) {
          // Dropping the publisher makes the next pass resolve the channel and build a new one.
          publisher.reset();
        }
        std::lock_guard<std::mutex> guard(track.mutex);
        track.records[seq].done = true;
        track.records[seq].ok = ok;
        track.okSent -= ok ? 0 : 1;
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  // Drain: wait until every pushed event came or the flow stopped for a second.
  Stats stats;
  long lastDelivered = -1;
  Clock::time_point lastChange = Clock::now();
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
  for (;;) {
    long delivered = 0;
    long pushed = 0;
    for (int i = 0; i < suppliers; ++i) {
      std::lock_guard<std::mutex> guard(bareTracks[i]->mutex);
      for (const Record& record : bareTracks[i]->records) {
        pushed += record.ok ? 1 : 0;
        delivered += record.seenCount > 0 ? 1 : 0;
      }
    }
    if (delivered != lastDelivered) {
      lastDelivered = delivered;
      lastChange = Clock::now();
    }
    // The drain ends when every successful push was seen, when the delivered count has not changed
    // for a second, or 20 s after the threads finished.
    if (delivered >= pushed || Clock::now() - lastChange > std::chrono::seconds(1) ||
        Clock::now() >= deadline) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (int i = 0; i < suppliers; ++i) {
    std::lock_guard<std::mutex> guard(bareTracks[i]->mutex);
    for (const Record& record : bareTracks[i]->records) {
      CountRecord(record, stats);
    }
    // Not reset here; the next run resets the tracks before pushing.
    stats.reordered += bareTracks[i]->reordered;
  }
  return stats;
}

}  // namespace Corvane::Fleet
