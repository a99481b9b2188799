// Events delivered per second and end-to-end latency of TELEM commands: from the call
// to the driver until a consumer of the channel has the event, against a bare pipeline
// in the same run (the bare server's SendCommand, then a push of the same structured
// event into the same channel by a plain supplier). The targets alternate in rounds so
// that both see the same machine load.
// Usage: specimen_event_bench DRIVER BARE [SECONDS_PER_ROUND] [ROUNDS]
//   DRIVER and BARE are corbaloc/IOR references; the channel is "SpecimenChannel" in the
//   naming service given with -ORBInitRef NameService=... (taken from the environment
//   variable SPECIMEN_BENCH_NAMESERVICE).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <COS/CosEventChannelAdmin.hh>
#include <COS/CosEventComm.hh>
#include <COS/CosNotification.hh>
#include <omniORB4/CORBA.h>

#include "bench/specimen/BenchCalls.h"
#include "specimen/idl/Talis.hh"

namespace {

using Clock = std::chrono::steady_clock;
using SpecimenBench::Percentile;
using SpecimenBench::SendText;

// Notes the arrival time of every event the channel pushes; keeps the first one.
class Consumer : public POA_CosEventComm::PushConsumer {
 public:
  void push(const CORBA::Any& data) override {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> guard(mutex);
    arrivals.push_back(now);
    if (!sample) {
      const CosNotification::StructuredEvent* event = nullptr;
      if (data >>= event) {
        sample = std::make_unique<CosNotification::StructuredEvent>(*event);
      }
    }
    changed.notify_all();
  }
  void disconnect_push_consumer() override {}

  // Waits up to five seconds until `count` events have arrived since Reset.
  bool WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5),
                            [&] { return arrivals.size() >= count; });
  }
  void Reset() {
    std::lock_guard<std::mutex> guard(mutex);
    arrivals.clear();
  }
  std::vector<Clock::time_point> Arrivals() {
    std::lock_guard<std::mutex> guard(mutex);
    return arrivals;
  }
  std::unique_ptr<CosNotification::StructuredEvent> TakeSample() {
    std::lock_guard<std::mutex> guard(mutex);
    return std::move(sample);
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Clock::time_point> arrivals;
  std::unique_ptr<CosNotification::StructuredEvent> sample;
};

struct Figures {
  std::vector<double> latenciesUs;
  std::size_t delivered = 0;
  double seconds = 0;
};

// Sends for `seconds` as fast as the calls return, then waits for the last delivery.
// The channel delivers in cycles of its own, so the latency of one event alone is the
// channel's cycle period; under this load it is that of the channel's queue as well.
void Measure(Consumer& consumer, const std::function<void()>& send, double seconds,
             Figures& figures) {
  consumer.Reset();
  std::vector<Clock::time_point> sent;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    sent.push_back(Clock::now());
    send();
  }
  if (!consumer.WaitFor(sent.size())) {
    std::fprintf(stderr, "specimen_event_bench: events lost in a round\n");
  }
  const std::vector<Clock::time_point> arrived = consumer.Arrivals();
  const std::size_t count = std::min(sent.size(), arrived.size());
  for (std::size_t i = 0; i < count; ++i) {
    figures.latenciesUs.push_back(
        std::chrono::duration<double, std::micro>(arrived[i] - sent[i]).count());
  }
  figures.delivered += count;
  if (count > 0) {
    figures.seconds += std::chrono::duration<double>(arrived[count - 1] - start).count();
  }
}

double Rate(const Figures& figures) {
  return figures.seconds > 0 ? static_cast<double>(figures.delivered) / figures.seconds : 0;
}

void Report(const char* name, const Figures& figures) {
  std::printf("%-30s %9.0f events/s  p50 %7.1f us  p99 %7.1f us  (%zu events)\n", name,
              Rate(figures), Percentile(figures.latenciesUs, 0.50),
              Percentile(figures.latenciesUs, 0.99), figures.delivered);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: specimen_event_bench DRIVER BARE [SECONDS_PER_ROUND] [ROUNDS]\n";
    return 2;
  }
  const double seconds = argc > 3 ? std::stod(argv[3]) : 0.3;
  const int rounds = argc > 4 ? std::stoi(argv[4]) : 10;
  const char* nameService = std::getenv("SPECIMEN_BENCH_NAMESERVICE");
  if (nameService == nullptr) {
    std::cerr << "specimen_event_bench: set SPECIMEN_BENCH_NAMESERVICE to the naming "
                 "service's corbaloc\n";
    return 2;
  }
  const std::string initRef = std::string("NameService=") + nameService;
  const char* options[][2] = {
      {"endPoint", "giop:tcp:127.0.0.1:"}, {"InitRef", initRef.c_str()}, {nullptr, nullptr}};
  int orbArgc = 0;
  char* orbArgv[] = {nullptr};
  CORBA::ORB_var orb = CORBA::ORB_init(orbArgc, orbArgv, "omniORB4", options);
  CORBA::Object_var poaObject = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(poaObject);
  PortableServer::POAManager_var manager = poa->the_POAManager();
  manager->activate();

  CORBA::Object_var namingObject = orb->resolve_initial_references("NameService");
  CosNaming::NamingContext_var naming = CosNaming::NamingContext::_narrow(namingObject);
  CosNaming::Name name;
  name.length(1);
  name[0].id = CORBA::string_dup("SpecimenChannel");
  name[0].kind = CORBA::string_dup("");
  CORBA::Object_var channelObject = naming->resolve(name);
  CosEventChannelAdmin::EventChannel_var channel =
      CosEventChannelAdmin::EventChannel::_narrow(channelObject);

  auto* consumer = new Consumer();
  PortableServer::ObjectId_var consumerId = poa->activate_object(consumer);
  CORBA::Object_var consumerObject = poa->id_to_reference(consumerId);
  CosEventComm::PushConsumer_var consumerRef =
      CosEventComm::PushConsumer::_narrow(consumerObject);
  CosEventChannelAdmin::ConsumerAdmin_var consumers = channel->for_consumers();
  CosEventChannelAdmin::ProxyPushSupplier_var fromChannel = consumers->obtain_push_supplier();
  fromChannel->connect_push_consumer(consumerRef);
  CosEventChannelAdmin::SupplierAdmin_var suppliers = channel->for_suppliers();
  CosEventChannelAdmin::ProxyPushConsumer_var toChannel = suppliers->obtain_push_consumer();
  toChannel->connect_push_supplier(CosEventComm::PushSupplier::_nil());

  CORBA::Object_var driverObject = orb->string_to_object(argv[1]);
  CORBA::Object_var bareObject = orb->string_to_object(argv[2]);
  Corvane::Talis::ISpecimen_var driver = Corvane::Talis::ISpecimen::_unchecked_narrow(driverObject);
  Corvane::Talis::ISpecimen_var bare = Corvane::Talis::ISpecimen::_unchecked_narrow(bareObject);
  const char* telem =
      "TELEM BenchTelemetry Telemetry Bench a,double,1.5 b,long,-7 c,bool,true d,string,text "
      "e,ushort,65535";

  // The bare supplier pushes the very event the driver publishes.
  SendText(driver, telem);
  if (!consumer->WaitFor(1)) {
    std::cerr << "specimen_event_bench: the driver's event never arrived\n";
    return 1;
  }
  const std::unique_ptr<CosNotification::StructuredEvent> sample = consumer->TakeSample();
  if (!sample) {
    std::cerr << "specimen_event_bench: the driver's event is not a structured event\n";
    return 1;
  }
  auto bareSend = [&] {
    SendText(bare, "HELLO");
    CORBA::Any data;
    data <<= *sample;
    toChannel->push(data);
  };
  auto driverSend = [&] { SendText(driver, telem); };
  Figures driverFigures, bareFigures;
  Measure(*consumer, driverSend, 0.1, driverFigures);  // warm-up
  Measure(*consumer, bareSend, 0.1, bareFigures);
  driverFigures = Figures();
  bareFigures = Figures();
  for (int round = 0; round < rounds; ++round) {
    Measure(*consumer, bareSend, seconds, bareFigures);
    Measure(*consumer, driverSend, seconds, driverFigures);
  }
  Report("bare SendCommand + push", bareFigures);
  Report("driver TELEM, 5 fields", driverFigures);
  std::printf("delivered-rate ratio driver/bare: %.2f (target >= 0.8); median-latency ratio "
              "bare/driver: %.2f\n",
              Rate(driverFigures) / Rate(bareFigures),
              Percentile(bareFigures.latenciesUs, 0.5) /
                  Percentile(driverFigures.latenciesUs, 0.5));
  fromChannel->disconnect_push_supplier();
  toChannel->disconnect_push_consumer();
  orb->destroy();
  return 0;
}
