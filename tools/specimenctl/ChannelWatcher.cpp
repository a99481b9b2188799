/*
 * Receives structured events of a CORBA event channel into a queue, keeps a place on the channel,
 * and publishes events to it. A ChannelWatcher activates a push consumer servant in the root POA
 * and connects it to a supplier proxy of the channel. Each push is copied into a ReceivedEvent and
 * added to a Queue under the queue's mutex, and a disconnect from the channel raises the queue's
 * drop count. RejoiningWatcher shares one queue across every watcher it creates. Its keeper thread
 * wakes on a drop or once per check period, asks Check, and after a loss joins again by name with
 * growing delays.
 */
#include "tools/specimenctl/ChannelWatcher.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include <omniORB4/Naming.hh>

namespace SpecimenCtl {

namespace {

// Wraps text in single quotes. Newline, CR and tab get their backslash forms, and a backslash or
// quote gets a backslash in front. Other control bytes and DEL become \xHH, so byte 0x1b gives
// \x1b. Bytes from 0x80 up pass unchanged.
std::string Quote(const char* text) {
  std::string out = "'";
  for (const char* p = text; *p != '\0'; ++p) {
    // Compared as unsigned, so bytes above 0x7f are not negative and are not caught by the c <
    // 0x20 test.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\' || c == '\'') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      // Room for the four characters of \xHH and the terminating NUL.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

std::string DescribeOctets(const CORBA::OctetSeq& octets) {
  // For example, the octets 0x01 and 0xab give "octets[2]:01ab", and an empty sequence gives
  // "octets[0]:".
  std::string out = "octets[" + std::to_string(octets.length()) + "]:";
  for (CORBA::ULong i = 0; i < octets.length(); ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", octets[i]);
    out += hex;
  }
  return out;
}

template <typename T>
std::string Number(T value) {
  std::ostringstream out;
  // Seventeen significant digits let a double read back to the same value, so 0.1 prints as
  // 0.10000000000000001; integers are not affected.
  out.precision(17);
  out << value;
  return out.str();
}

}  // namespace

// Linear search in arrival order; when a name appears twice, the first field with it is returned.
const CORBA::Any* ReceivedEvent::Field(const std::string& name) const {
  for (const auto& field : fields) {
    if (field.first == name) {
      return &field.second;
    }
  }
  return nullptr;
}

std::string ReceivedEvent::Describe() const {
  // For example: "event n2 type=T domain=D x=0.10000000000000001 body='ab'".
  std::string out = "event " + eventName + " type=" + typeName + " domain=" + domainName;
  for (const auto& field : fields) {
    out += " " + field.first + "=" + DescribeAny(field.second);
  }
  // The body is shown only when its type is not tk_null, so an empty Any adds nothing, while a
  // void body shows as body=(none).
  CORBA::TypeCode_var type = remainderOfBody.type();
  if (type->kind() != CORBA::tk_null) {
    out += " body=" + DescribeAny(remainderOfBody);
  }
  return out;
}

std::string DescribeAny(const CORBA::Any& value) {
  CORBA::TypeCode_var type = value.type();
  switch (type->kind()) {
    case CORBA::tk_null:
    case CORBA::tk_void:
      return "(none)";
    case CORBA::tk_boolean: {
      CORBA::Boolean b = false;
      // The to_ wrappers are needed because Boolean, Char and Octet can share a C++ type with each
      // other, so a plain overload could not tell them apart.
      value >>= CORBA::Any::to_boolean(b);
      return b ? "true" : "false";
    }
    case CORBA::tk_char: {
      CORBA::Char c = 0;
      value >>= CORBA::Any::to_char(c);
      // A one-character string, so Quote escapes it like any other text; a NUL char ends the
      // string at once and gives char:''.
      const char text[2] = {static_cast<char>(c), '\0'};
      return "char:" + Quote(text);
    }
    case CORBA::tk_octet: {
      CORBA::Octet o = 0;
      value >>= CORBA::Any::to_octet(o);
      // Widened so the stream prints a number instead of the byte as a character.
      return Number(static_cast<unsigned>(o));
    }
// Each case extracts into a zero-initialised variable of the matching type and prints it through
// Number.
#define SPECIMENCTL_NUMBER(kind, Type) \
  case CORBA::kind: {                  \
    Type n = 0;                        \
    value >>= n;                       \
    return Number(n);                  \
  }
      SPECIMENCTL_NUMBER(tk_short, CORBA::Short)
      SPECIMENCTL_NUMBER(tk_ushort, CORBA::UShort)
      SPECIMENCTL_NUMBER(tk_long, CORBA::Long)
      SPECIMENCTL_NUMBER(tk_ulong, CORBA::ULong)
      SPECIMENCTL_NUMBER(tk_longlong, CORBA::LongLong)
      SPECIMENCTL_NUMBER(tk_ulonglong, CORBA::ULongLong)
      SPECIMENCTL_NUMBER(tk_float, CORBA::Float)
      SPECIMENCTL_NUMBER(tk_double, CORBA::Double)
#undef SPECIMENCTL_NUMBER
    case CORBA::tk_string: {
      const char* text = nullptr;
      value >>= text;
      // If the extraction fails, text stays null, and it is shown as ''.
      return Quote(text != nullptr ? text : "");
    }
    case CORBA::tk_any: {
      const CORBA::Any* inner = nullptr;
      // An Any inside an Any is described by its own value, recursively.
      value >>= inner;
      return inner != nullptr ? DescribeAny(*inner) : "(none)";
    }
    default:
      break;
  }
  // For a type not listed above, only an octet sequence has its own form; anything else is shown
  // by its repository id.
  const CORBA::OctetSeq* octets = nullptr;
  if (value >>= octets) {
    return DescribeOctets(*octets);
  }
  return std::string("(value of type ") + type->id() + ")";
}

CosEventChannelAdmin::EventChannel_ptr ResolveChannel(CORBA::ORB_ptr orb, const std::string& name,
                                                      const std::string& kind) {
  CORBA::Object_var object = orb->resolve_initial_references("NameService");
  return ResolveChannel(object.in(), name, kind);
}

// A reference that is no naming context is refused as OBJECT_NOT_EXIST, and an entry that is no
// event channel as BAD_PARAM.
CosEventChannelAdmin::EventChannel_ptr ResolveChannel(CORBA::Object_ptr namingService,
                                                      const std::string& name,
                                                      const std::string& kind) {
  CosNaming::NamingContext_var naming = CosNaming::NamingContext::_narrow(namingService);
  if (CORBA::is_nil(naming)) {
    throw CORBA::OBJECT_NOT_EXIST();
  }
  CosNaming::Name entry;
  entry.length(1);
  entry[0].id = name.c_str();
  entry[0].kind = kind.c_str();
  CORBA::Object_var found = naming->resolve(entry);
  CosEventChannelAdmin::EventChannel_var channel =
      CosEventChannelAdmin::EventChannel::_narrow(found);
  if (CORBA::is_nil(channel)) {
    throw CORBA::BAD_PARAM();
  }
  return channel._retn();
}

namespace {

// Each call of the watcher to the channel gives up after this long, so that a channel
// that hangs holds nobody for long.
constexpr CORBA::ULong kCallTimeoutMs = 2000;
// Delays between rejoin attempts double from here: 100, 200, 400, 800, 1600 ms, and then 2000 ms
// for each attempt after that.
constexpr std::chrono::milliseconds kFirstRetry(100);
constexpr std::chrono::milliseconds kLastRetry(2000);

// The servant the channel pushes to. It holds the queue and the dropped flag through shared
// pointers, so it stays usable while the POA still serves it after its watcher is gone.
class Consumer : public POA_CosEventComm::PushConsumer {
 public:
  Consumer(std::shared_ptr<ChannelWatcher::Queue> sharedQueue,
           std::shared_ptr<std::atomic<bool>> droppedFlag)
      : queue(std::move(sharedQueue)), dropped(std::move(droppedFlag)) {}

  void push(const CORBA::Any& data) override {
    const CosNotification::StructuredEvent* structured = nullptr;
    // A push that carries no structured event is ignored and nothing is queued.
    if (!(data >>= structured)) {
      return;
    }
    ReceivedEvent event;
    event.domainName = structured->header.fixed_header.event_type.domain_name.in();
    event.typeName = structured->header.fixed_header.event_type.type_name.in();
    event.eventName = structured->header.fixed_header.event_name.in();
    for (CORBA::ULong i = 0; i < structured->filterable_data.length(); ++i) {
      event.fields.emplace_back(structured->filterable_data[i].name.in(),
                                DetachedCopy(structured->filterable_data[i].value));
    }
    // Every field and the body are detached before the lock is taken, so the marshalling work
    // happens outside it.
    event.remainderOfBody = DetachedCopy(structured->remainder_of_body);
    // Handed over without copying an Any: this thread keeps no share of what it queues.
    std::lock_guard<std::mutex> guard(queue->mutex);
    queue->events.emplace_back();
    ReceivedEvent& queued = queue->events.back();
    queued.domainName.swap(event.domainName);
    queued.typeName.swap(event.typeName);
    queued.eventName.swap(event.eventName);
    queued.fields.swap(event.fields);
    queued.remainderOfBody.NP_swap(event.remainderOfBody);
    // Wakes Pop and the keeper's waits alike; the keeper's predicates ignore events, so it goes
    // back to waiting.
    queue->arrived.notify_all();
  }

  void disconnect_push_consumer() override {
    // Set before the count goes up: when the keeper wakes on the new count and calls Check, it
    // already finds dropped true.
    dropped->store(true);
    std::lock_guard<std::mutex> guard(queue->mutex);
    // The keeper compares this count with the one it saw last, so a disconnect wakes it at once
    // instead of at the next check period.
    ++queue->drops;
    queue->arrived.notify_all();
  }

 private:
  std::shared_ptr<ChannelWatcher::Queue> queue;
  std::shared_ptr<std::atomic<bool>> dropped;
};

std::string ChannelText(const std::string& name, const std::string& kind) {
  return "'" + name + "'" + (kind.empty() ? "" : " (kind '" + kind + "')");
}

}  // namespace

// A watcher that reads into a queue of its own, shared with no other watcher.
ChannelWatcher::ChannelWatcher(CORBA::ORB_ptr orb, CosEventChannelAdmin::EventChannel_ptr channel)
    : ChannelWatcher(orb, channel, std::make_shared<Queue>()) {}

// GCC's array-bounds analysis misreads the servant base's layout in sanitizer builds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
ChannelWatcher::ChannelWatcher(CORBA::ORB_ptr orb, CosEventChannelAdmin::EventChannel_ptr channel,
                               std::shared_ptr<Queue> shared)
    : channelRef(CosEventChannelAdmin::EventChannel::_duplicate(channel)),
      queue(std::move(shared)),
      dropped(std::make_shared<std::atomic<bool>>(false)) {
  CORBA::Object_var object = orb->resolve_initial_references("RootPOA");
  // poa is kept because the destructor, and the cleanup on a failed join, deactivate the servant
  // through it.
  poa = PortableServer::POA::_narrow(object);
  // Each watcher is an object of its own: a proxy that a restarted channel brings back
  // for an earlier watcher finds that one gone and is dropped, instead of pushing every
  // event a second time.
  Consumer* servant = new Consumer(queue, dropped);
  objectId = poa->activate_object(servant);
  // The POA holds the only reference from here on and deletes the servant after it
  // is deactivated and its last call has returned.
  servant->_remove_ref();
  try {
    CORBA::Object_var self = poa->id_to_reference(objectId);
    CosEventComm::PushConsumer_var selfConsumer = CosEventComm::PushConsumer::_narrow(self);
    CosEventChannelAdmin::ConsumerAdmin_var admin = channel->for_consumers();
    supplier = admin->obtain_push_supplier();
    // The 2 s limit is set before connecting, so connect_push_consumer and every later call Check
    // makes on these two references give up after 2 s.
    omniORB::setClientCallTimeout(supplier.in(), kCallTimeoutMs);
    omniORB::setClientCallTimeout(channelRef.in(), kCallTimeoutMs);
    supplier->connect_push_consumer(selfConsumer);
  } catch (...) {
    // On a failed connect the servant is deactivated so the POA lets it go, then the original
    // exception is rethrown and connected stays false.
    try {
      poa->deactivate_object(objectId);
    } catch (const CORBA::Exception&) {
      // The ORB is going away; the servant goes with it.
    }
    throw;
  }
  // Only a watcher whose connect succeeded has anything for Disconnect to undo.
  connected = true;
}
#pragma GCC diagnostic pop

ChannelWatcher::~ChannelWatcher() {
  // The proxy is disconnected first, so the channel stops pushing before the servant is
  // deactivated.
  Disconnect();
  try {
    poa->deactivate_object(objectId);
  } catch (const CORBA::Exception&) {
    // Already gone when the ORB shut down first; nothing left to release.
  }
}

void ChannelWatcher::Disconnect() {
  {
    // Tested and cleared under the mutex, so two calls disconnect from the channel at most once.
    std::lock_guard<std::mutex> guard(disconnectMutex);
    if (!connected) {
      return;
    }
    connected = false;
  }
  if (dropped->load()) {
    return;  // the channel let us go already
  }
  try {
    supplier->disconnect_push_supplier();
  } catch (const CORBA::Exception&) {
    // The channel may already have dropped us, or be gone.
  }
}

// An empty string means the channel and our proxy are alive; anything else is the reason. Keep
// both "does not answer" texts starting with that phrase, because RejoiningWatcher tells silence
// apart from loss by that prefix.
std::string ChannelWatcher::Check() {
  if (dropped->load()) {
    return "the channel disconnected us";
  }
  // The first call over a connection that a restarted channel service closed fails
  // although the service answers again: only a second failure on a fresh connection
  // means the channel is away.
  for (int attempt = 1;; ++attempt) {
    try {
      // The channel is asked first, so a channel that is gone is reported as gone and not as a
      // dropped consumer.
      if (channelRef->_non_existent()) {
        return "the channel no longer exists";
      }
      if (supplier->_non_existent()) {
        return "the channel dropped our consumer";
      }
      return std::string();
    } catch (const CORBA::COMM_FAILURE& e) {
      if (attempt == 2) {
        return std::string("the channel does not answer (") + e._name() + ")";
      }
    } catch (const CORBA::Exception& e) {
      return std::string("the channel does not answer (") + e._name() + ")";
    }
  }
}

bool ChannelWatcher::Queue::Pop(ReceivedEvent& event, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate covers spurious wakeups; with a zero timeout this only looks at the queue once.
  if (!arrived.wait_for(lock, timeout, [this] { return !events.empty(); })) {
    return false;
  }
  // The oldest event is moved out, so the queue keeps no share of what it hands over.
  event = std::move(events.front());
  events.pop_front();
  return true;
}

bool ChannelWatcher::Next(ReceivedEvent& event, std::chrono::milliseconds timeout) {
  return queue->Pop(event, timeout);
}

RejoiningWatcher::RejoiningWatcher(CORBA::ORB_ptr orbIn, CORBA::Object_ptr namingService,
                                   const std::string& nameIn, const std::string& kindIn,
                                   Report reportIn, std::chrono::milliseconds checkPeriodIn)
    : orb(CORBA::ORB::_duplicate(orbIn)),
      naming(CORBA::Object::_duplicate(namingService)),
      name(nameIn),
      kind(kindIn),
      report(std::move(reportIn)),
      checkPeriod(checkPeriodIn),
      queue(std::make_shared<ChannelWatcher::Queue>()) {
  // Joined before the keeper starts, so current is set when Keep first calls Check; a throw here
  // leaves no thread to join.
  current = Join();
  keeper = std::thread([this] { Keep(); });
}

RejoiningWatcher::~RejoiningWatcher() {
  {
    std::lock_guard<std::mutex> guard(queue->mutex);
    // Set under the queue mutex, so the keeper cannot miss the notify between testing stopping and
    // starting to wait.
    stopping = true;
    queue->arrived.notify_all();
  }
  // The keeper is joined before current is reset, because only the keeper thread touches current.
  keeper.join();
  current.reset();
}

std::unique_ptr<ChannelWatcher> RejoiningWatcher::Join() {
  CORBA::Object_var ns = CORBA::Object::_duplicate(naming.in());
  // Calls to the naming service during a join give up after kCallTimeoutMs, so a hanging naming
  // service does not stall the keeper for long.
  omniORB::setClientCallTimeout(ns.in(), kCallTimeoutMs);
  CosEventChannelAdmin::EventChannel_var channel = ResolveChannel(ns.in(), name, kind);
  // The new watcher shares the queue, so Next keeps reading one stream of events across rejoins.
  return std::make_unique<ChannelWatcher>(orb.in(), channel.in(), queue);
}

bool RejoiningWatcher::Next(ReceivedEvent& event, std::chrono::milliseconds timeout) {
  return queue->Pop(event, timeout);
}

void RejoiningWatcher::Keep() {
  // The drop count last seen; a change from it wakes the keeper without waiting for checkPeriod.
  std::uint64_t drops = 0;
  {
    std::lock_guard<std::mutex> guard(queue->mutex);
    drops = queue->drops;
  }
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(queue->mutex);
      // Ends on stop, on a new drop, or after checkPeriod; a notify for an event alone fails the
      // predicate and the wait goes on.
      queue->arrived.wait_for(lock, checkPeriod, [&] { return stopping || queue->drops != drops; });
      if (stopping) {
        return;
      }
      // Recorded before Check, so a drop that comes while Check runs wakes the next wait at once.
      drops = queue->drops;
    }
    const std::string reason = current->Check();
    if (reason.empty()) {
      continue;
    }
    ++losses;
    report("lost channel " + ChannelText(name, kind) + ": " + reason + "; rejoining");
    // A channel service restarted on its data brings our place back with it: while the
    // channel only does not answer, the old membership is kept and asked again first.
    // Once the channel is gone or has dropped us, it is told to leave (when it still
    // answers) and no longer served, so that a proxy kept for it can reach us no more.
    const std::string silent = "the channel does not answer";
    // For example, "the channel does not answer (TRANSIENT)" keeps the old watcher, while "the
    // channel disconnected us" destroys it at once.
    if (reason.compare(0, silent.size(), silent) != 0) {
      current.reset();
    }
    const auto start = std::chrono::steady_clock::now();
    std::chrono::milliseconds delay = kFirstRetry;
    for (int attempt = 1;; ++attempt) {
      {
        std::unique_lock<std::mutex> lock(queue->mutex);
        // Each attempt comes after a wait, the first 100 ms after the loss; the keeper returns as
        // soon as stopping is set.
        if (queue->arrived.wait_for(lock, delay, [this] { return stopping; })) {
          return;
        }
      }
      delay = std::min(delay * 2, kLastRetry);
      std::string how;
      // A kept old watcher is asked again first; if it answers, no new join is made.
      if (current) {
        const std::string again = current->Check();
        if (again.empty()) {
          how = " (the channel kept our place)";
        } else if (again.compare(0, silent.size(), silent) != 0) {
          current.reset();
        }
      }
      if (how.empty()) {
        // If the join fails, current is either null or still the silent old watcher, and the loop
        // tries again after a longer delay.
        try {
          std::unique_ptr<ChannelWatcher> fresh = Join();
          // Assigning destroys any old watcher only after the new one is connected, which
          // disconnects the old proxy when it still answers.
          current = std::move(fresh);
        } catch (const CORBA::Exception&) {
          continue;  // not back yet, or its name is not bound again yet
        }
      }
      {
        // Drops counted during the outage come from old watchers; taking the count now keeps them
        // from starting another loss at once.
        std::lock_guard<std::mutex> guard(queue->mutex);
        drops = queue->drops;
      }
      ++rejoins;
      std::ostringstream line;
      line.precision(3);
      // precision(3) gives three significant digits, for example "rejoined channel 'c' after 3
      // attempts in 0.712 s".
      line << "rejoined channel " << ChannelText(name, kind) << how << " after " << attempt
           << (attempt == 1 ? " attempt" : " attempts") << " in "
           << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
           << " s";
      report(line.str());
      break;
    }
  }
}

ChannelPublisher::ChannelPublisher(CosEventChannelAdmin::EventChannel_ptr channel) {
  CosEventChannelAdmin::SupplierAdmin_var admin = channel->for_suppliers();
  consumer = admin->obtain_push_consumer();
  // A nil supplier is passed, so the channel has no reference through which to call this publisher
  // back.
  consumer->connect_push_supplier(CosEventComm::PushSupplier::_nil());
}

ChannelPublisher::~ChannelPublisher() {
  try {
    consumer->disconnect_push_consumer();
  } catch (const CORBA::Exception&) {
    // The channel is gone already; there is nothing to disconnect from.
  }
}

void ChannelPublisher::Push(const CosNotification::StructuredEvent& event) {
  CORBA::Any data;
  // The whole structured event goes inside one Any, the form that Consumer::push extracts.
  data <<= event;
  consumer->push(data);
}

CORBA::Any DetachedCopy(const CORBA::Any& value) {
  // Marshalled out and back in: the new Any unmarshals into a buffer of its own.
  cdrMemoryStream stream;
  // This costs one encode and one decode per value, and the consumer pays it for every field and
  // the body of each event it receives.
  value >>= stream;
  CORBA::Any copy;
  copy <<= stream;
  return copy;
}

CosNotification::StructuredEvent MakeStructuredEvent(const std::string& domainName,
                                                     const std::string& typeName,
                                                     const std::string& eventName) {
  CosNotification::StructuredEvent event;
  event.header.fixed_header.event_type.domain_name = domainName.c_str();
  event.header.fixed_header.event_type.type_name = typeName.c_str();
  event.header.fixed_header.event_name = eventName.c_str();
  // Lengths are set to zero explicitly, so AddField's appends start from empty sequences.
  event.header.variable_header.length(0);
  event.filterable_data.length(0);
  return event;
}

void AddField(CosNotification::StructuredEvent& event, const std::string& name,
              const CORBA::Any& value) {
  // Grows the sequence by one and copies the value into the new entry. A repeated name is kept as
  // a separate field, and Field returns the first one.
  const CORBA::ULong index = event.filterable_data.length();
  event.filterable_data.length(index + 1);
  event.filterable_data[index].name = name.c_str();
  event.filterable_data[index].value = value;
}

}  // namespace SpecimenCtl
