/*
 * Integration tests of EventTransceiver that run real senders and receivers over a fresh channel
 * from TestOrb, along with direct push_structured_event calls. Collector records each event a
 * signal delivers as its description text and, for the class it is typed on, as a copy. Tests wait
 * on its condition variable with a timeout, because delivery happens on threads other than the
 * test's. The cases cover field-by-field round trips for each registered event class, alias
 * renaming and name/type filters, containment of exceptions thrown by factories and handlers,
 * concurrent senders, destruction while deliveries run, rejoining a recreated channel, leaving a
 * frozen channel and the PayloadManagerClient announcement. Log checks count exact substrings in
 * CapturingLogger, so they fix the wording of messages.
 */
#include "platform/herald/EventTransceiver.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// GCC's -Warray-bounds misreads the construction of the skeleton's virtual bases when
// sanitizers are on; the diagnostic is attributed to this header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#include <COS/CosEventChannelAdmin.hh>
#pragma GCC diagnostic pop

#include "platform/herald/DataSetEvent.h"
#include "platform/herald/GPSSampleEvent.h"
#include "platform/herald/GenericEvent.h"
#include "platform/herald/IncomingEventCheck.h"
#include "platform/herald/PayloadManagerClient.h"
#include "platform/herald/SendCommandCompleteEvent.h"
#include "platform/herald/TelemetryEventBase.h"
#include "platform/herald/TelemetrySettingsChangedEvent.h"
#include "platform/herald/tests/CapturingLogger.h"
#include "platform/herald/tests/EventEncoding.h"
#include "platform/herald/tests/TestOrb.h"
#include "platform/talis/ByteArray.h"
#include "testing/RawGiop.h"

namespace Corvane::Herald {
namespace {

// Reached only when an event never arrives; a passing test returns from each wait as soon as its
// count is met.
constexpr int kArrivalMs = 20000;  // generous: the machine is shared

// Keeps the description of every event a signal delivers, and a copy of the event when
// it is a T.
template <class T>
class Collector {
 public:
  void Connect(EventTransceiver::EventSignal& signal) {
    // The handler runs on whatever thread delivers the event, so both vectors are touched only
    // under `mutex`. Descriptions are kept for every event, while typed copies are kept only when
    // dynamic_cast to T succeeds. A Collector<GenericEvent> can therefore count events of any
    // class. Collectors are declared after the transceivers, so they are destroyed first and their
    // scoped connections end while the transceiver still exists.
    connections.emplace_back(signal.connect([this](EventTransceiver&, const IEventBase& event) {
      std::lock_guard<std::mutex> lock(mutex);
      std::ostringstream text;
      event.Describe(text);
      descriptions.push_back(text.str());
      if (const T* typed = dynamic_cast<const T*>(&event)) {
        events.push_back(*typed);
      }
      // Wakes every WaitFor so it can recheck its count.
      changed.notify_all();
    }));
  }

  // Waits for `count` events in all; false after timeoutMs.
  bool WaitFor(std::size_t count, int timeoutMs = kArrivalMs) {
    std::unique_lock<std::mutex> lock(mutex);
    // wait_for with a predicate checks the count before sleeping and after every wakeup, so a
    // count reached before the call returns at once. The count is of descriptions, that is of all
    // events, not only the typed ones.
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return descriptions.size() >= count; });
  }

  std::vector<std::string> Descriptions() {
    std::lock_guard<std::mutex> lock(mutex);
    // Returns a copy so the caller can read it while deliveries continue on other threads.
    return descriptions;
  }
  std::vector<T> Events() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> descriptions;
  std::vector<T> events;
  std::vector<boost::signals2::scoped_connection> connections;
};

class EventTransceiverTest : public ::testing::Test {
 protected:
  EventTransceiverSettings ChannelSettings(bool receive) {
    EventTransceiverSettings settings;
    // Sender and receiver use the same channel; only receiveEnable differs between them.
    settings.eventServiceName = channel;
    settings.receiveEnable = receive;
    return settings;
  }

  TalisFramework::IObjectBroker& broker = TestOrb::Get().Broker();
  // Each test gets a channel of its own, so events from earlier tests cannot reach it.
  const std::string channel = TestOrb::Get().NewChannel();
  CapturingLogger senderLog;
  CapturingLogger receiverLog;
};

TEST_F(EventTransceiverTest, EachEventClassCrossesTheChannelFieldByField) {
  EventTransceiver sender(ChannelSettings(false), broker, senderLog);
  EventTransceiver receiver(ChannelSettings(true), broker, receiverLog);
  // EventType takes the type name first and the domain second, as the description "Nav/GPSSample"
  // shows.
  receiver.RegisterEventClassFactory(EventType("GPSSample", "Nav"),
                                     new EventTransceiver::TEventClassFactory<GPSSampleEvent>());
  receiver.RegisterEventClassFactory(EventType("DataSet", "P"),
                                     new EventTransceiver::TEventClassFactory<DataSetEvent>());
  receiver.RegisterEventClassFactory(
      EventType("Telemetry", "P"), new EventTransceiver::TEventClassFactory<TelemetryEventBase>());
  receiver.RegisterEventClassFactory(
      EventType("Changed", "P"),
      new EventTransceiver::TEventClassFactory<TelemetrySettingsChangedEvent>());
  receiver.RegisterEventClassFactory(
      EventType("Complete", "P"),
      new EventTransceiver::TEventClassFactory<SendCommandCompleteEvent>());
  Collector<GPSSampleEvent> gps;
  gps.Connect(receiver.SignalForEventName("gps"));
  Collector<DataSetEvent> dataSets;
  dataSets.Connect(receiver.SignalForEventName("nfa"));
  Collector<TelemetryEventBase> telemetry;
  telemetry.Connect(receiver.SignalForEventName("telem"));
  Collector<TelemetrySettingsChangedEvent> changed;
  changed.Connect(receiver.SignalForEventName("tsc"));
  Collector<SendCommandCompleteEvent> complete;
  complete.Connect(receiver.SignalForEventName("done"));
  Collector<GenericEvent> generic;
  generic.Connect(receiver.SignalForEventName("other"));
  // Every handler is connected before either side is initialized, so none can miss an event.
  sender.Initialize(nullptr);
  receiver.Initialize(nullptr);

  GPSSampleEvent gpsSent(EventSettings("gps", "GPSSample", "Nav"), broker);
  gpsSent.SetSample(1700000000, true, 47.5, -122.25);
  sender.TransmitEvent(gpsSent);
  DataSetEvent dataSent(EventSettings("nfa", "DataSet", "P"), broker);
  dataSent.SetGeneratorAddress(258);
  dataSent.SetGenerationLocation(1.5, 2.5);
  dataSent.SetDataSetName("desc");
  // Three bytes with a zero in the middle, so the content must travel by length and not be cut at
  // the zero byte.
  dataSent.SetContent(TalisFramework::ByteArray(std::string("x\0y", 3)));
  sender.TransmitEvent(dataSent);
  TelemetryEventBase telemetrySent(EventSettings("telem", "Telemetry", "P"), broker);
  EventPropertyValue count(broker);
  // The largest 64-bit unsigned value, so a narrowing anywhere on the way would change the text
  // read back.
  count.SetAsString(EventPropertyValue::StorageType::ULongLong, "18446744073709551615");
  telemetrySent.AddField("count", count);
  sender.TransmitEvent(telemetrySent);
  TelemetrySettingsChangedEvent changedSent(EventSettings("tsc", "Changed", "P"), broker);
  changedSent.SetFormatCode(44);
  changedSent.SetMaxSamples(10);
  changedSent.SetPendingMessageTreatment(
      TelemetrySettingsChangedEvent::PendingMessageTreatment::Discard);
  sender.TransmitEvent(changedSent);
  SendCommandCompleteEvent completeSent(EventSettings("done", "Complete", "P"), broker);
  completeSent.Requester("r");
  completeSent.TransactionID("t");
  completeSent.Complete(true);
  CORBA::Any result;
  result <<= "extra result line #1\n";
  completeSent.Result(result);
  sender.TransmitEvent(completeSent);
  // No factory is registered for this type, so it must arrive as a GenericEvent whose description
  // shows the short field as v=-5.
  GenericEvent otherSent("other", EventType("Unregistered", "P"));
  CORBA::Any value;
  value <<= static_cast<CORBA::Short>(-5);
  otherSent.AddField("v", value);
  sender.TransmitEvent(otherSent);

  ASSERT_TRUE(gps.WaitFor(1));
  ASSERT_EQ(1u, gps.Events().size());
  // Copied out of the Collector under its mutex, so later deliveries cannot change what the test
  // checks.
  const GPSSampleEvent g = gps.Events()[0];
  EXPECT_EQ(1700000000, g.GetDateTimeUTC());
  EXPECT_TRUE(g.HasGPS());
  EXPECT_EQ(47.5, g.GetLatitude());
  EXPECT_EQ(-122.25, g.GetLongitude());
  EXPECT_EQ(EventType("GPSSample", "Nav"), g.GetType());

  ASSERT_TRUE(dataSets.WaitFor(1));
  ASSERT_EQ(1u, dataSets.Events().size());
  const DataSetEvent d = dataSets.Events()[0];
  EXPECT_EQ(258, d.GetGeneratorAddress());
  EXPECT_EQ(1.5, d.GetLatitude());
  EXPECT_EQ(2.5, d.GetLongitude());
  EXPECT_EQ("desc", d.GetDataSetName());
  EXPECT_EQ(std::string("x\0y", 3), std::string(d.GetContent().begin(), d.GetContent().end()));

  ASSERT_TRUE(telemetry.WaitFor(1));
  ASSERT_EQ(1u, telemetry.Events().size());
  const TelemetryEventBase t = telemetry.Events()[0];
  ASSERT_EQ(1u, t.GetFields().size());
  EXPECT_EQ("count", t.GetFields()[0].first);
  EXPECT_EQ(EventPropertyValue::StorageType::ULongLong, t.GetFields()[0].second.GetStorageType());
  EXPECT_EQ("18446744073709551615", t.GetFields()[0].second.ToText());

  ASSERT_TRUE(changed.WaitFor(1));
  ASSERT_EQ(1u, changed.Events().size());
  const TelemetrySettingsChangedEvent c = changed.Events()[0];
  EXPECT_EQ(44, c.GetFormatCode());
  EXPECT_EQ(10, c.GetMaxSamples());
  // MaxRetainTime is never set by the sender, so 0 is the value it arrives with.
  EXPECT_EQ(0, c.GetMaxRetainTime());
  EXPECT_EQ(TelemetrySettingsChangedEvent::PendingMessageTreatment::Discard,
            c.GetPendingMessageTreatment());

  ASSERT_TRUE(complete.WaitFor(1));
  ASSERT_EQ(1u, complete.Events().size());
  const SendCommandCompleteEvent s = complete.Events()[0];
  EXPECT_EQ("r", s.GetRequester());
  EXPECT_EQ("t", s.GetTransactionID());
  EXPECT_TRUE(s.IsComplete());
  const char* text = nullptr;
  ASSERT_TRUE(s.GetResult() >>= text);
  EXPECT_STREQ("extra result line #1\n", text);

  ASSERT_TRUE(generic.WaitFor(1));
  EXPECT_EQ("GenericEvent name='other' type=P/Unregistered v=-5", generic.Descriptions()[0]);
}

TEST_F(EventTransceiverTest, AliasesRenameAndFiltersSelectByNameOrType) {
  EventTransceiverSettings settings = ChannelSettings(true);
  // Events named "position" are delivered under the name "gps", and the filter passes an event
  // whose name or whose type matches.
  settings.aliasToEvent = {{"position", "gps"}};
  settings.SynchronizeEventToAlias();
  settings.eventFilterEnabled = true;
  settings.eventNameFilter = {"position", "wanted"};
  settings.eventTypeFilter = {EventType("Good", "D")};
  EventTransceiver sender(ChannelSettings(false), broker, senderLog);
  EventTransceiver receiver(settings, broker, receiverLog);
  Collector<GenericEvent> all;
  all.Connect(receiver.SignalForAllEvents());
  Collector<GenericEvent> gps;
  gps.Connect(receiver.SignalForEventName("gps"));
  Collector<GenericEvent> position;
  position.Connect(receiver.SignalForEventName("position"));
  sender.Initialize(nullptr);
  receiver.Initialize(nullptr);

  struct Case {
    const char* name;
    const char* type;
    bool delivered;
  };
  const Case cases[] = {
      {"position", "Bad", true},                               // by name, then renamed
      {"unwanted", "Bad", false}, {"anything", "Good", true},  // by type
      {"gps", "Bad", false},  // the alias target itself is not in the name filter
      {"wanted", "Bad", true},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    sender.TransmitEvent(GenericEvent(c.name, EventType(c.type, "D")));
    if (c.delivered) {
      // The description keeps the name as sent ('position'), although the event is delivered
      // through the alias target's signal.
      expected.push_back(std::string("GenericEvent name='") + c.name + "' type=D/" + c.type);
    }
  }
  // One supplier, one channel: events arrive in order, so the last one shows that
  // nothing else is still on its way.
  ASSERT_TRUE(all.WaitFor(expected.size()));
  EXPECT_EQ(expected, all.Descriptions());
  // A timeout of 0 only checks the count now, relying on the named signal having fired by the time
  // the all-events Collector saw every event.
  ASSERT_TRUE(gps.WaitFor(1, 0));
  EXPECT_EQ(expected[0], gps.Descriptions()[0]);
  EXPECT_EQ(1u, gps.Descriptions().size());
  // The alias source name has no signal of its own once the event is renamed.
  EXPECT_TRUE(position.Descriptions().empty());
}

TEST_F(EventTransceiverTest, AThrowingHandlerStopsNeitherLaterHandlersNorLaterEvents) {
  EventTransceiverSettings settings = ChannelSettings(true);
  settings.doNotDisplayList = {"quiet"};
  EventTransceiver sender(ChannelSettings(false), broker, senderLog);
  EventTransceiver receiver(settings, broker, receiverLog);
  // Connected before `after`, so every "loud" event reaches the throwing handler first. `after`
  // must still get both.
  boost::signals2::scoped_connection thrower = receiver.SignalForEventName("loud").connect(
      [](EventTransceiver&, const IEventBase&) { throw std::runtime_error("handler failed"); });
  Collector<GenericEvent> after;
  after.Connect(receiver.SignalForEventName("loud"));
  Collector<GenericEvent> all;
  all.Connect(receiver.SignalForAllEvents());
  sender.Initialize(nullptr);
  receiver.Initialize(nullptr);

  sender.TransmitEvent(GenericEvent("loud", EventType("T", "D")));
  sender.TransmitEvent(GenericEvent("loud", EventType("T", "D")));
  sender.TransmitEvent(GenericEvent("quiet", EventType("T", "D")));
  ASSERT_TRUE(after.WaitFor(2));
  ASSERT_TRUE(all.WaitFor(3));
  // Two, one for each "loud" event; each thrown message is also logged, as the next line checks.
  EXPECT_EQ(2, receiverLog.Count("ERROR: EventTransceiver: a handler of event 'loud' threw "));
  EXPECT_EQ(2, receiverLog.Count("'handler failed'"));
  // Displayed in full, except the names on the do-not-display list.
  EXPECT_EQ(2, receiverLog.Count("INFO: EventTransceiver: received GenericEvent name='loud'"));
  // The "quiet" event still reaches `all` (three events in total), but it is never written to the
  // log.
  EXPECT_EQ(0, receiverLog.Count("name='quiet'")) << receiverLog.Text();
}

// A factory that fails in a way chosen by the test: with a standard exception, a CORBA
// exception or something that is neither.
class ThrowingFactory : public EventClassFactory {
 public:
  explicit ThrowingFactory(std::function<void()> throwIn) : throwIt(std::move(throwIn)) {}
  // The return is reached only if the chosen function returns without throwing.
  boost::shared_ptr<IEventBase> CreateCustomEvent(const CosNotification::StructuredEvent&,
                                                  TalisFramework::IObjectBroker&) override {
    throwIt();
    return nullptr;
  }

 private:
  std::function<void()> throwIt;
};

TEST_F(EventTransceiverTest, AnyExceptionFromAFactoryOrHandlerDropsOnlyThatEvent) {
  EventTransceiverSettings settings = ChannelSettings(true);
  settings.displayReceivedEvents = false;
  EventTransceiver sender(ChannelSettings(false), broker, senderLog);
  EventTransceiver receiver(settings, broker, receiverLog);
  struct Case {
    const char* type;
    std::function<void()> fail;
    const char* logged;  // what the error line says after the event's name
  };
  const Case cases[] = {
      {"Int", [] { throw 42; }, "': unknown exception"},
      {"Corba", [] { throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO); },
       "': CORBA::BAD_PARAM minor="},
      {"Std", [] { throw std::runtime_error("factory failed"); }, "': factory failed"},
  };
  for (const Case& c : cases) {
    receiver.RegisterEventClassFactory(EventType(c.type, "D"), new ThrowingFactory(c.fail));
  }
  // A name ending in a line feed, which must not end the error line early.
  boost::signals2::scoped_connection thrower =
      receiver.SignalForEventName("bad-handler\n")
          .connect([](EventTransceiver&, const IEventBase&) { throw 7; });
  Collector<GenericEvent> good;
  good.Connect(receiver.SignalForEventName("good"));
  sender.Initialize(nullptr);
  receiver.Initialize(nullptr);

  // Each failure is followed by a good event; the channel must keep pushing to us.
  for (const Case& c : cases) {
    // Three good events interleaved here plus three at the end make the six that `good` waits for.
    sender.TransmitEvent(GenericEvent(std::string("bad-") + c.type, EventType(c.type, "D")));
    sender.TransmitEvent(GenericEvent("good", EventType("Fine", "D")));
  }
  sender.TransmitEvent(GenericEvent("bad-handler\n", EventType("Fine", "D")));
  for (int i = 0; i < 3; ++i) {
    sender.TransmitEvent(GenericEvent("good", EventType("Fine", "D")));
  }
  ASSERT_TRUE(good.WaitFor(6)) << receiverLog.Text();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(1, receiverLog.Count(std::string("ERROR: EventTransceiver: dropped received event "
                                               "'bad-") +
                                   c.type + c.logged))
        << receiverLog.Text();
  }
  // The line feed in the name is logged as \x0a, keeping the error on one line.
  EXPECT_EQ(1, receiverLog.Count("ERROR: EventTransceiver: a handler of event "
                                 "'bad-handler\\x0a' threw unknown exception"))
      << receiverLog.Text();
  // That message would mean an exception reached the channel and it dropped the receiver.
  EXPECT_EQ(0, receiverLog.Count("disconnected us")) << receiverLog.Text();

  // A supplier that pushes to us directly gets no exception either.
  CosNotification::StructuredEvent direct;
  // "bad-Int" has the Int type, so its factory throws again. The drop is logged a second time,
  // hence the count of 2.
  GenericEvent("bad-Int", EventType("Int", "D")).Encode(direct);
  EXPECT_NO_THROW(receiver.push_structured_event(direct));
  EXPECT_EQ(2, receiverLog.Count("dropped received event 'bad-Int'"));
}

TEST_F(EventTransceiverTest, ThreadsTransmittingAtOnceLoseNoEvent) {
  EventTransceiverSettings settings = ChannelSettings(true);
  settings.displayReceivedEvents = false;
  EventTransceiver sender(ChannelSettings(false), broker, senderLog);
  EventTransceiver receiver(settings, broker, receiverLog);
  Collector<GenericEvent> all;
  all.Connect(receiver.SignalForAllEvents());
  sender.Initialize(nullptr);
  receiver.Initialize(nullptr);

  // 4 threads of 25 sends give 100 distinct names.
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop variable changes while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        sender.TransmitEvent(
            GenericEvent("e" + std::to_string(t) + "_" + std::to_string(i), EventType("T", "D")));
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  ASSERT_TRUE(all.WaitFor(kThreads * kEach));
  const std::vector<std::string> seen = all.Descriptions();
  // The set must reach 100 distinct descriptions, so each of the 100 names arrived at least once.
  EXPECT_EQ(static_cast<std::size_t>(kThreads * kEach),
            std::set<std::string>(seen.begin(), seen.end()).size());
}

TEST_F(EventTransceiverTest, DirectStructuredPushIsDeliveredAndDisplayedShortly) {
  EventTransceiverSettings settings;  // no channel
  // The short form logs only the name and type, so no field (such as ValidFix) may appear.
  settings.fullyDescribeReceivedEvents = false;
  EventTransceiver receiver(settings, broker, receiverLog);
  receiver.RegisterEventClassFactory(EventType("GPSSample", "Nav"),
                                     new EventTransceiver::TEventClassFactory<GPSSampleEvent>());
  Collector<GPSSampleEvent> gps;
  gps.Connect(receiver.SignalForEventName("gps"));
  receiver.Initialize(nullptr);
  GPSSampleEvent sent(EventSettings("gps", "GPSSample", "Nav"), broker);
  sent.SetSample(5, false, 1, 2);
  CosNotification::StructuredEvent structured;
  sent.Encode(structured);
  receiver.push_structured_event(structured);
  // Checked without waiting: a direct push has already delivered to the handlers by the time
  // push_structured_event returns.
  ASSERT_EQ(1u, gps.Events().size());
  EXPECT_FALSE(gps.Events()[0].HasGPS());
  EXPECT_EQ(
      1, receiverLog.Count("INFO: EventTransceiver: received event name='gps' type=Nav/GPSSample"));
  EXPECT_EQ(0, receiverLog.Count("ValidFix"));

  // The short form quotes and escapes the name and type as the full description does.
  GenericEvent("x'\x1b", EventType("T y", "D")).Encode(structured);
  receiver.push_structured_event(structured);
  EXPECT_EQ(1, receiverLog.Count(
                   "INFO: EventTransceiver: received event name='x\\'\\x1b' type=D/T\\x20y"))
      << receiverLog.Text();
}

// An event whose anys nest too deep, pushed into the channel by anyone, reaches no handler;
// the consumer answers the channel as usual, so the channel keeps it and the next event
// arrives.
TEST_F(EventTransceiverTest, ADeepEventFromTheChannelIsDroppedAndTheChannelKeepsUs) {
  EventTransceiver sender(ChannelSettings(false), broker, senderLog);
  EventTransceiver receiver(ChannelSettings(true), broker, receiverLog);
  Collector<GenericEvent> all;
  all.Connect(receiver.SignalForAllEvents());
  sender.Initialize(nullptr);
  receiver.Initialize(nullptr);
  // The refusal counter is static and shared across tests, so only the increase during this test
  // is checked.
  const std::uint64_t refusedBefore = IncomingEventCheck::Refusals();

  // A supplier of the test's own, which pushes an any encoded by hand.
  CORBA::Object_var object = broker.ResolveName(channel.c_str(), "");
  CosEventChannelAdmin::EventChannel_var events =
      CosEventChannelAdmin::EventChannel::_narrow(object.in());
  CosEventChannelAdmin::SupplierAdmin_var admin = events->for_suppliers();
  CosEventChannelAdmin::ProxyPushConsumer_var proxy = admin->obtain_push_consumer();
  // A nil supplier is enough to push through the proxy.
  proxy->connect_push_supplier(CosEventComm::PushSupplier::_nil());
  CdrEncoder deep;
  // A single field "b" whose string sits inside twelve nested anys, the nesting that
  // IncomingEventCheck refuses.
  WriteEventAny(deep, "deep", {{"b", NestedString(12, "x")}});
  // Status 0 means the push itself was accepted; the refusal happens only at the receiver.
  EXPECT_EQ(0, Testing::SendGiopRequest(Testing::ParseIor(broker.ObjectToString(proxy.in())),
                                        "push", deep.Bytes())
                   .status);
  // Sent after the deep event; its arrival shows the receiver still gets events from the channel.
  sender.TransmitEvent(GenericEvent("after", EventType("T", "D")));

  ASSERT_TRUE(all.WaitFor(1));
  EXPECT_EQ(std::vector<std::string>{"GenericEvent name='after' type=D/T"}, all.Descriptions());
  EXPECT_EQ(refusedBefore + 1, IncomingEventCheck::Refusals());
  EXPECT_EQ(1, receiverLog.Count("ignored a channel event that is not a structured event"));
  // No rejoin means the channel never disconnected the receiver.
  EXPECT_EQ(0, receiverLog.Count("rejoining")) << receiverLog.Text();
  // Takes the test's own supplier off the channel before the test ends.
  proxy->disconnect_push_consumer();
}

TEST_F(EventTransceiverTest, WithoutAChannelEventsAreOnlyLogged) {
  EventTransceiver transceiver(EventTransceiverSettings(), broker, senderLog);
  transceiver.Initialize(nullptr);
  GPSSampleEvent sent(EventSettings("gps", "GPSSample", "Nav"), broker);
  sent.SetSample(0, true, 1, 2);
  transceiver.TransmitEvent(sent);
  // With no channel name, a transmitted event is only logged, in full, with the "(no channel)"
  // marker.
  EXPECT_EQ(1, senderLog.Count("no event channel configured"));
  EXPECT_EQ(1, senderLog.Count("INFO: EventTransceiver::TransmitEvent: (no channel) "
                               "GPSSampleEvent name='gps' type=Nav/GPSSample DateTimeUTC=0 "
                               "ValidFix=true Latitude=1 Longitude=2"))
      << senderLog.Text();
}

TEST_F(EventTransceiverTest, AChannelThatDoesNotExistFailsInitialize) {
  EventTransceiverSettings settings;
  settings.eventServiceName = "no-such-channel";
  EventTransceiver transceiver(settings, broker, senderLog);
  try {
    transceiver.Initialize(nullptr);
    FAIL() << "Initialize returned";
  } catch (const EventTransceiver::ChannelError& e) {
    // The message must name the missing channel and say that it is not bound in the naming
    // service.
    EXPECT_EQ(std::string("EventTransceiver::Initialize: event channel 'no-such-channel' is not "
                          "bound in the naming service"),
              e.what());
  }
  // After a failed Initialize, transmitting is an error of the caller and throws std::logic_error.
  EXPECT_THROW(transceiver.TransmitEvent(GenericEvent("x", EventType())), std::logic_error);
}

// A subclass whose handler uses its own members. The connection is declared before the
// members it uses, as a driver's would be, so that it goes last.
class RecordingTransceiver : public EventTransceiver {
 public:
  RecordingTransceiver(const EventTransceiverSettings& settingsIn,
                       TalisFramework::IObjectBroker& brokerIn, TalisFramework::Logger& loggerIn)
      : EventTransceiver(settingsIn, brokerIn, loggerIn) {
    // The handler counts a late delivery if it runs after the destructor has cleared `alive`.
    connection = SignalForAllEvents().connect([this](EventTransceiver&, const IEventBase& event) {
      // Lengthens each handler run so that a delivery in progress is more likely to overlap the
      // destructor.
      std::this_thread::sleep_for(std::chrono::microseconds(200));  // widens the window
      if (!alive) {
        ++lateDeliveries;
      }
      std::lock_guard<std::mutex> lock(mutex);
      names.push_back(event.GetName());
      changed.notify_all();
    });
  }
  ~RecordingTransceiver() override {
    // Deliveries are stopped before `alive` is cleared, so any handler that still runs afterwards
    // is counted as late.
    StopDeliveries();
    alive = false;
  }

  bool WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(kArrivalMs),
                            [&] { return names.size() >= count; });
  }

  // Static so the count survives each receiver's destruction and adds up over all three rounds.
  static std::atomic<int> lateDeliveries;

 private:
  boost::signals2::scoped_connection connection;
  std::atomic<bool> alive{true};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> names;
};

std::atomic<int> RecordingTransceiver::lateDeliveries{0};

// Destroyed while events keep arriving, a subclass runs no handler once its own
// destructor has begun (AddressSanitizer shows any use of its members after they went).
TEST_F(EventTransceiverTest, ASubclassDestroyedWhileEventsArriveRunsNoLateHandler) {
  EventTransceiverSettings settings = ChannelSettings(true);
  settings.displayReceivedEvents = false;
  EventTransceiver sender(ChannelSettings(false), broker, senderLog);
  sender.Initialize(nullptr);
  std::atomic<bool> sending{true};
  // Keeps transmitting through all three rounds, so events are arriving whenever a receiver is
  // torn down.
  std::thread publisher([&] {
    for (int i = 0; sending; ++i) {
      sender.TransmitEvent(GenericEvent("e" + std::to_string(i), EventType("T", "D")));
    }
  });
  for (int round = 0; round < 3; ++round) {
    auto receiver = std::make_unique<RecordingTransceiver>(settings, broker, receiverLog);
    receiver->Initialize(nullptr);
    // Five events received first, so deliveries from the channel are flowing before teardown
    // begins.
    ASSERT_TRUE(receiver->WaitFor(5));
    // Direct pushes from other threads are in progress too while it goes.
    CosNotification::StructuredEvent structured;
    GenericEvent("direct", EventType("T", "D")).Encode(structured);
    std::atomic<bool> pushing{true};
    // Pushes in a loop from another thread until `pushing` is cleared.
    std::thread direct([&, target = receiver.get()] {
      while (pushing) {
        target->push_structured_event(structured);
      }
    });
    // Gives the direct pusher time to start before the stop begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::thread stopper([&] {
      // The pusher stops calling once the transceiver refuses, before it is freed.
      receiver->StopDeliveries();
      pushing = false;
    });
    stopper.join();
    // Both threads are joined before reset, so no push can reach a freed receiver.
    direct.join();
    receiver.reset();
  }
  sending = false;
  publisher.join();
  EXPECT_EQ(0, RecordingTransceiver::lateDeliveries.load());
}

// Transmits `name` through `sender` every 100 ms until `collector` holds `count` events;
// a publication refused meanwhile (the sender is rejoining too) is tried again.
template <class T>
bool TransmitUntilReceived(EventTransceiver& sender, Collector<T>& collector, std::size_t count,
                           const std::string& name) {
  // Up to 200 attempts, each waiting 100 ms, which is about 20 s in total.
  for (int attempt = 0; attempt < 200; ++attempt) {
    try {
      sender.TransmitEvent(GenericEvent(name, EventType("T", "D")));
    } catch (const EventTransceiver::TransmitError&) {
    }
    // The count includes earlier events, so after the rejoin the test waits for 2.
    if (collector.WaitFor(count, 100)) {
      return true;
    }
  }
  return false;
}

// The channel goes away (it tells its members so) and a new one is bound under its name:
// sender and receiver find it and carry on, each logging the loss and the rejoin once.
TEST_F(EventTransceiverTest, MembersRejoinAChannelCreatedAgainUnderItsName) {
  EventTransceiver sender(ChannelSettings(false), broker, senderLog);
  EventTransceiver receiver(ChannelSettings(true), broker, receiverLog);
  Collector<GenericEvent> all;
  all.Connect(receiver.SignalForAllEvents());
  sender.Initialize(nullptr);
  receiver.Initialize(nullptr);
  ASSERT_TRUE(TransmitUntilReceived(sender, all, 1, "before"));

  CORBA::Object_var object = broker.ResolveName(channel.c_str(), "");
  CosEventChannelAdmin::EventChannel_var old =
      CosEventChannelAdmin::EventChannel::_narrow(object.in());
  // Destroys the old channel, then binds a new one under the same name.
  old->destroy();
  TestOrb::Get().Events().CreateChannel(channel);

  ASSERT_TRUE(TransmitUntilReceived(sender, all, 2, "after")) << receiverLog.Text();
  for (CapturingLogger* log : {&senderLog, &receiverLog}) {
    // Exactly one warning and one rejoin per member, so repeated transmissions must not log the
    // loss again.
    EXPECT_EQ(1, log->Count("WARN: EventTransceiver: ")) << log->Text();
    EXPECT_EQ(1, log->Count("; rejoining")) << log->Text();
    EXPECT_EQ(1, log->Count("INFO: EventTransceiver: rejoined event channel '" + channel + "'"))
        << log->Text();
  }
}

// A channel that stops answering holds neither Disconnect nor the destructor for long.
TEST_F(EventTransceiverTest, LeavingAChannelThatHangsEnds) {
  auto receiver = std::make_unique<EventTransceiver>(ChannelSettings(true), broker, receiverLog);
  receiver->Initialize(nullptr);
  const pid_t service = TestOrb::Get().Events().Pid();
  // SIGSTOP freezes the event service process, so calls to it hang instead of failing.
  ASSERT_EQ(0, ::kill(service, SIGSTOP));
  auto leaving = std::async(std::launch::async, [&] {
    receiver->Disconnect();
    receiver.reset();
  });
  // Disconnect and the destructor run on another thread and get 20 s to finish.
  const bool ended = leaving.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  ::kill(service, SIGCONT);
  leaving.wait();
  EXPECT_TRUE(ended);
  // Leaving is still logged when the channel never answers.
  EXPECT_EQ(1, receiverLog.Count("INFO: EventTransceiver: left event channel"))
      << receiverLog.Text();
}

TEST_F(EventTransceiverTest, PayloadManagerClientAnnouncesTheDevice) {
  EventTransceiver sender(ChannelSettings(false), broker, senderLog);
  EventTransceiver receiver(ChannelSettings(true), broker, receiverLog);
  Collector<GenericEvent> added;
  added.Connect(receiver.SignalForEventName("deviceAdded"));
  sender.Initialize(nullptr);
  receiver.Initialize(nullptr);
  PayloadManagerClientSettings settings;
  settings.deviceAddedEventName = "deviceAdded";
  settings.commonEventType = "Device";
  settings.commonEventDomain = "Payload";
  settings.payloadDescription.boardID = 2;
  settings.payloadDescription.taskID = 5;
  settings.payloadDescription.description = "sample sensor";
  settings.payloadDescription.readableName = "Sample";
  PayloadManagerClient client(settings, broker, sender);
  // The address is board * 256 + task = 2 * 256 + 5 = 517.
  EXPECT_EQ(2 * 256 + 5, client.GetAddress());
  EXPECT_EQ(2, client.GetBoardID());
  EXPECT_EQ(5, client.GetTaskID());

  // Any object reference serves as the device; the naming service's own reference is used, and its
  // stringified form is expected in the event.
  CORBA::Object_var self = broker.StringToObject(
      ("corbaloc::127.0.0.1:" + std::to_string(TestOrb::Get().Naming().Port()) + "/NameService")
          .c_str());
  client.Register(self.in(), true);
  ASSERT_TRUE(added.WaitFor(1));
  const std::string ior = broker.ObjectToString(self.in());
  // Fields appear in the order BoardID, TaskID, Description, ReadableName, IOR, with texts quoted
  // as DescribeAny writes them.
  EXPECT_EQ(
      "GenericEvent name='deviceAdded' type=Payload/Device BoardID=2 TaskID=5 "
      "Description='sample sensor' ReadableName='Sample' IOR='" +
          ior + "'",
      added.Descriptions()[0]);
}

}  // namespace
}  // namespace Corvane::Herald
