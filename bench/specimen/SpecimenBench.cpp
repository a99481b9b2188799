// Calls per second and latency percentiles of the driver against a bare server and a
// bare server that logs the driver's line per call, from one client over the same
// loopback transport, alternating the targets in rounds so that all see the same load.
// Usage: specimen_bench DRIVER BARE BARE_LOG [SECONDS_PER_ROUND] [ROUNDS]
//   DRIVER, BARE and BARE_LOG are corbaloc/IOR references of the driver, the bare server
//   and the bare server with --log.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <omniORB4/CORBA.h>

#include "bench/specimen/BenchCalls.h"
#include "specimen/idl/Talis.hh"

namespace {

using Clock = std::chrono::steady_clock;
using SpecimenBench::Percentile;
using SpecimenBench::SendText;

struct Figures {
  std::vector<double> latenciesUs;
  double seconds = 0;
};

void Measure(const std::function<void()>& call, double seconds, Figures& figures) {
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  for (auto now = start; now < end;) {
    call();
    const auto after = Clock::now();
    figures.latenciesUs.push_back(std::chrono::duration<double, std::micro>(after - now).count());
    now = after;
  }
  figures.seconds += std::chrono::duration<double>(Clock::now() - start).count();
}

double Rate(const Figures& figures) {
  return static_cast<double>(figures.latenciesUs.size()) / figures.seconds;
}

void Report(const char* name, const Figures& figures) {
  std::printf("%-28s %9.0f calls/s  p50 %7.1f us  p99 %7.1f us  (%zu calls)\n", name,
              Rate(figures), Percentile(figures.latenciesUs, 0.50),
              Percentile(figures.latenciesUs, 0.99), figures.latenciesUs.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: specimen_bench DRIVER BARE BARE_LOG [SECONDS_PER_ROUND] [ROUNDS]\n";
    return 2;
  }
  const double seconds = argc > 4 ? std::stod(argv[4]) : 0.2;
  const int rounds = argc > 5 ? std::stoi(argv[5]) : 25;
  const char* options[][2] = {{"endPoint", "giop:tcp:127.0.0.1:"}, {nullptr, nullptr}};
  int orbArgc = 0;
  char* orbArgv[] = {nullptr};
  CORBA::ORB_var orb = CORBA::ORB_init(orbArgc, orbArgv, "omniORB4", options);
  CORBA::Object_var driverObject = orb->string_to_object(argv[1]);
  CORBA::Object_var bareObject = orb->string_to_object(argv[2]);
  CORBA::Object_var loggingObject = orb->string_to_object(argv[3]);
  // The bare server has another repository id; the operations travel the same way.
  Corvane::Talis::ISpecimen_var driver = Corvane::Talis::ISpecimen::_unchecked_narrow(driverObject);
  Corvane::Talis::ISpecimen_var bare = Corvane::Talis::ISpecimen::_unchecked_narrow(bareObject);
  Corvane::Talis::ISpecimen_var logging =
      Corvane::Talis::ISpecimen::_unchecked_narrow(loggingObject);
  const char* telem =
      "TELEM BenchTelemetry Telemetry Bench a,double,1.5 b,long,-7 c,bool,true d,string,text "
      "e,ushort,65535";

  Figures drivePing, barePing, loggingPing, driveHello, bareHello, loggingHello, driveTelem;
  for (int warm = 0; warm < 200; ++warm) {
    driver->Ping();
    bare->Ping();
    logging->Ping();
    SendText(driver, "HELLO");
    SendText(bare, "HELLO");
    SendText(logging, "HELLO");
  }
  for (int round = 0; round < rounds; ++round) {
    Measure([&] { bare->Ping(); }, seconds, barePing);
    Measure([&] { logging->Ping(); }, seconds, loggingPing);
    Measure([&] { driver->Ping(); }, seconds, drivePing);
    Measure([&] { SendText(bare, "HELLO"); }, seconds, bareHello);
    Measure([&] { SendText(logging, "HELLO"); }, seconds, loggingHello);
    Measure([&] { SendText(driver, "HELLO"); }, seconds, driveHello);
    Measure([&] { SendText(driver, telem); }, seconds, driveTelem);
  }
  Report("bare Ping", barePing);
  Report("bare+log Ping", loggingPing);
  Report("driver Ping", drivePing);
  Report("bare SendCommand(HELLO)", bareHello);
  Report("bare+log SendCommand(HELLO)", loggingHello);
  Report("driver SendCommand(HELLO)", driveHello);
  Report("driver TELEM, 5 fields", driveTelem);
  std::printf("rate ratio driver/bare+log: Ping %.2f (target >= 0.9), SendCommand %.2f "
              "(target >= 0.85)\n",
              Rate(drivePing) / Rate(loggingPing), Rate(driveHello) / Rate(loggingHello));
  std::printf("rate ratio driver/bare: Ping %.2f, SendCommand %.2f\n",
              Rate(drivePing) / Rate(barePing), Rate(driveHello) / Rate(bareHello));
  // The median is less sensitive to a loaded machine than the mean behind the rates.
  std::printf("median-latency ratio bare+log/driver: Ping %.2f, SendCommand %.2f\n",
              Percentile(loggingPing.latenciesUs, 0.5) / Percentile(drivePing.latenciesUs, 0.5),
              Percentile(loggingHello.latenciesUs, 0.5) / Percentile(driveHello.latenciesUs, 0.5));
  orb->destroy();
  return 0;
}
