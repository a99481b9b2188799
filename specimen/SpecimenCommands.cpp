// The text command language of Specimen::SendCommand and its asynchronous commands.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <typeinfo>
#include <utility>

#include <boost/lexical_cast.hpp>

#include "framework/CmdLineParser.h"
#include "platform/herald/DataSetEvent.h"
#include "platform/herald/EventPropertyValue.h"
#include "platform/herald/EventSettings.h"
#include "platform/herald/TelemetryEventBase.h"
#include "platform/herald/TelemetrySettingsChangedEvent.h"
#include "platform/talis/ByteArray.h"
#include "platform/talis/DecodeCORBAException.h"
#include "platform/talis/ThrowCORBAException2.h"
#include "specimen/CommandLanguage.h"
#include "specimen/Specimen.h"

using Corvane::Herald::DataSetEvent;
using Corvane::Herald::EventPropertyValue;
using Corvane::Herald::EventSettings;
using Corvane::Herald::SendCommandCompleteEvent;
using Corvane::Herald::TelemetryEventBase;
using Corvane::Herald::TelemetrySettingsChangedEvent;
using Corvane::Talis::BadParameter;
using Corvane::TalisFramework::ThrowCORBAException2;
using CommandLanguage::Keyword;

// Everything one SendCommand call builds; one reset releases it all. Private to the
// call's thread.
struct Specimen::SendCommandLocalData {
  // Only the logger is bound here. Every other field starts empty and is filled by whichever
  // command runs.
  explicit SendCommandLocalData(Corvane::TalisFramework::Logger& loggerIn) : logger(loggerIn) {}
  // A call that leaves by an exception nobody expected still ends its line.
  ~SendCommandLocalData() { EndInfoLine(); }

  // Writes the pending information line as one ended line (once).
  void EndInfoLine() {
    // The flag makes the line be written at most once. The Refuse helpers end the line explicitly,
    // so when the record is released afterwards, the destructor finds the line already closed.
    if (infoLineOpen) {
      infoLineOpen = false;
      logger.infoStream << infoLine << std::endl;
    }
  }
  // Token and TokenCount need `parser`, which SendCommand creates right after its size checks. No
  // path calls either of them before that.
  const std::string& Token(int index) const { return parser->GetToken(index); }
  int TokenCount() const { return parser->GetTokenCount(); }

  std::string command;
  std::shared_ptr<Corvane::TalisFramework::CmdLineParser> parser;
  std::string requester;
  std::string transactionID;
  // The settings are kept in the record beside the events built from them, and all of them are
  // released together when the record is reset.
  std::shared_ptr<EventSettings> eventSettings;
  std::shared_ptr<DataSetEvent> dataSetEvent;
  std::shared_ptr<TelemetryEventBase> telemetryEvent;
  // This starts empty for each call. NFALITERAL appends the literal token's bytes to it.
  Corvane::TalisFramework::ByteArray content;
  std::string fieldName;
  std::string fieldType;
  std::string fieldValue;
  // The caller's identifiers, for messages about this call.
  std::string callRequester;
  // These are set for every accepted call and are used only in messages. `requester` and
  // `transactionID` are filled solely by ASYNCHRETURN, for the worker.
  std::string callTransactionID;
  // The information line is assembled here and written whole when it ends, so that
  // lines the event library writes on this thread meanwhile do not land inside it.
  Corvane::TalisFramework::Logger& logger;
  std::string infoLine;
  bool infoLineOpen = false;
};

namespace {

// The whole token as an unsigned 16-bit number, accepting what
// boost::lexical_cast<unsigned short> accepts (an optional sign, then digits; a minus sign
// wraps modulo 65536). That cast multiplies its digits in int after promotion, which
// overflows on long tokens, so the digits are converted as an unsigned int here. Throws
// boost::bad_lexical_cast like the cast.
unsigned short ToUnsignedShort(const std::string& token) {
  // Worked examples: "65535" gives 65535, and "-1" gives 0x10000 - 1 = 65535. "-0" gives 0x10000,
  // which the cast wraps to 0. "65536", "", "-" and "+-5" all throw.
  const bool negative = !token.empty() && token[0] == '-';
  const std::size_t start = !token.empty() && (token[0] == '-' || token[0] == '+') ? 1 : 0;
  unsigned int magnitude = 0;
  // A second sign right after the first is refused here, so a token such as "--5" or "+-5" throws
  // rather than reaching the conversion.
  if (start < token.size() && token[start] != '-' && token[start] != '+' &&
      boost::conversion::try_lexical_convert(token.substr(start), magnitude) &&
      magnitude <= 0xffffu) {
    return static_cast<unsigned short>(negative ? 0x10000u - magnitude : magnitude);
  }
  throw boost::bad_lexical_cast(typeid(std::string), typeid(unsigned short));
}

const char kControlInEventNames[] =
    "Event name, type and domain cannot contain control characters";

// Tokens 1 to 3 of an event command name the event, its type and its domain; they
// travel in CORBA strings, which end at a NUL byte, and are matched by consumers.
bool EventNamesHoldControlCharacters(const std::string& name, const std::string& type,
                                     const std::string& domain) {
  // One check covers all three names, so each event command refuses with the same message
  // whichever token holds the control character.
  return CommandLanguage::HasControlCharacter(name) ||
         CommandLanguage::HasControlCharacter(type) || CommandLanguage::HasControlCharacter(domain);
}

}  // namespace

void Specimen::Refuse(LocalDataPtr& local, const std::string& message) {
  // The information line is ended first, so it appears in the log before the error it explains.
  // Resetting then releases the record before the exception leaves.
  local->EndInfoLine();
  logger.errorStream << message << std::endl;
  local.reset();
  ThrowCORBAException2<BadParameter>();
}

void Specimen::RefuseOnLine(LocalDataPtr& local, const char* note) {
  // Here the reason goes only onto the information line, and no error line is written.
  local->infoLine += note;
  local->EndInfoLine();
  local.reset();
  ThrowCORBAException2<BadParameter>();
}

void Specimen::RefuseWithReason(LocalDataPtr& local, const std::string& message,
                                const char* parameter, const std::string& reason) {
  local->EndInfoLine();
  logger.errorStream << message << std::endl;
  local.reset();
  // Unlike Refuse, this variant passes the parameter name and reason to the caller inside the
  // exception.
  ThrowCORBAException2<BadParameter>(parameter, reason);
}

void Specimen::Publish(LocalDataPtr& local, const char* keyword,
                       const Corvane::Herald::IEventBase& event) {
  // Success returns directly. Failures from either the std or the CORBA exception family become a
  // text reason, and any other exception propagates unchanged.
  std::string reason;
  try {
    TransmitEvent(event);
    return;
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (const CORBA::Exception& e) {
    reason = Corvane::TalisFramework::DecodeCORBAException(e);
  }
  // The caller's identifiers go into the log message, but the exception carries only "event" and
  // the reason.
  RefuseWithReason(local,
                   std::string("Specimen::SendCommand: ") + keyword + " event '" +
                       event.GetName() + "' for requester='" + local->callRequester +
                       "' transactionID='" + local->callTransactionID +
                       "' not published: " + reason,
                   "event", "not published: " + reason);
}

void Specimen::SendCommand(const CORBA::Any& command, const char* requester,
                           const char* transactionID, CORBA::Any_out result) {
  // The record is owned solely through `local`. Each exit path resets it before returning or
  // throwing, and the record's destructor still ends the line if an unexpected exception leaves.
  LocalDataPtr local = std::make_shared<SendCommandLocalData>(logger);
  const char* text = nullptr;
  // A non-string any, or a null string, is refused before the information line opens, so nothing
  // but the error line is written.
  if (!(command >>= text) || text == nullptr) {
    logger.errorStream << "Incoming command type is not a string" << std::endl;
    local.reset();
    ThrowCORBAException2<BadParameter>();
  }
  // Null identifiers are treated as empty strings, and ASYNCHRETURN later refuses empty ones.
  const char* requesterText = requester != nullptr ? requester : "";
  const char* transactionText = transactionID != nullptr ? transactionID : "";
  // Refused before anything is copied, split or logged: the cost of a call stays a small
  // multiple of these limits whatever the caller sends.
  const std::size_t textBytes = std::strlen(text);
  const std::size_t requesterBytes = std::strlen(requesterText);
  const std::size_t transactionBytes = std::strlen(transactionText);
  if (textBytes > kMaxCommandBytes || requesterBytes > kMaxIdentifierBytes ||
      transactionBytes > kMaxIdentifierBytes) {
    // When several limits are exceeded, only the first is reported, in the order command,
    // requester, transactionID. For example, a command of 70000 bytes gives "command of 70000
    // bytes exceeds the limit of 65536 bytes".
    const bool commandTooLong = textBytes > kMaxCommandBytes;
    const char* what = commandTooLong                         ? "command"
                       : requesterBytes > kMaxIdentifierBytes ? "requester"
                                                              : "transactionID";
    const std::size_t bytes = commandTooLong                         ? textBytes
                              : requesterBytes > kMaxIdentifierBytes ? requesterBytes
                                                                     : transactionBytes;
    const std::size_t limit = commandTooLong ? kMaxCommandBytes : kMaxIdentifierBytes;
    const std::string reason = std::string(what) + " of " + std::to_string(bytes) +
                               " bytes exceeds the limit of " + std::to_string(limit) +
                               " bytes";
    logger.errorStream << "Specimen::SendCommand: refused: " << reason << std::endl;
    local.reset();
    ThrowCORBAException2<BadParameter>(what, reason);
  }
  local->callRequester = requesterText;
  local->callTransactionID = transactionText;
  local->command = text;
  local->infoLineOpen = true;
  // The reservation counts the command twice (once verbatim and once spread over the quoted
  // tokens), plus both identifiers and room for the fixed texts.
  local->infoLine.reserve(local->command.size() * 2 + requesterBytes + transactionBytes + 160);
  local->infoLine += "Specimen::SendCommand command='";
  local->infoLine += local->command;
  local->infoLine += "' requester='";
  local->infoLine += requesterText;
  local->infoLine += "' transactionID='";
  local->infoLine += transactionText;
  local->infoLine += '\'';
  try {
    // A parser exception is refused with its runtime type name. The partial information line is
    // written first.
    local->parser = std::make_shared<Corvane::TalisFramework::CmdLineParser>(local->command);
  } catch (const std::exception& e) {
    Refuse(local, "Specimen::SendCommand caught " + CommandLanguage::RunTimeTypeName(typeid(e)) +
                      ": " + e.what());
  }
  // Worked example: 1025 tokens give "1025 tokens exceed the limit of 1024 tokens". That reason is
  // added to the information line and also sent back as the refusal.
  if (local->TokenCount() > kMaxCommandTokens) {
    const std::string reason = std::to_string(local->TokenCount()) +
                               " tokens exceed the limit of " +
                               std::to_string(kMaxCommandTokens) + " tokens";
    local->infoLine += " -- " + reason;
    RefuseWithReason(local, "Specimen::SendCommand: refused: " + reason, "command", reason);
  }
  local->infoLine += ' ';
  local->infoLine += std::to_string(local->TokenCount());
  local->infoLine += " tokens:";
  // The log numbers tokens from 1, while Token() indexes from 0, so the keyword is logged as "1)
  // '...'".
  for (int i = 0; i < local->TokenCount(); ++i) {
    local->infoLine += ' ';
    local->infoLine += std::to_string(i + 1);
    local->infoLine += ") '";
    local->infoLine += local->Token(i);
    local->infoLine += '\'';
  }
  if (local->TokenCount() == 0) {
    RefuseOnLine(local, " -- nothing to execute!");
  }
  // Each Run function either returns, meaning the command is done and the time result follows, or
  // throws. RunAsynchReturn always throws. An unknown keyword (None) does nothing and still
  // returns the time result.
  switch (CommandLanguage::MatchKeyword(local->Token(0))) {
    case Keyword::AsynchReturn:
      RunAsynchReturn(local, requesterText, transactionText);
      break;
    case Keyword::NfaLiteral:
      RunNfaLiteral(local);
      break;
    case Keyword::NfaFile:
      RunNfaFile(local);
      break;
    case Keyword::Telem:
      RunTelem(local);
      break;
    case Keyword::TelemChange:
      RunTelemChange(local);
      break;
    case Keyword::Shutdown:
      local->infoLine += " (queueing shutdown)";
      // The orderly shutdown interrupts the asynchronous commands and leaves the channel
      // while the ORB still runs.
      broker.RequestShutdown();
      break;
    case Keyword::ThrowBad:
      RunThrowBad(local);
      break;
    case Keyword::None:
      break;
  }
  // The result is the current time as text, placed in a new Any that the out parameter hands to
  // the ORB.
  const std::string timeResult = CommandLanguage::TimeResult(std::time(nullptr));
  local->infoLine += " returning result='";
  local->infoLine += timeResult;
  local->infoLine += '\'';
  local->EndInfoLine();
  CORBA::Any* answer = new CORBA::Any();
  result = answer;
  *answer <<= timeResult.c_str();
  local.reset();
}

void Specimen::RunAsynchReturn(LocalDataPtr& local, const char* requester,
                               const char* transactionID) {
  // The form is ASYNCHRETURN [seconds [times]]. Both values default to 0, so a bare ASYNCHRETURN
  // publishes its final result without waiting.
  if (local->TokenCount() > 3) {
    RefuseOnLine(local, " -- too many parameters!");
  }
  // An empty requester or transaction identifier leaves nothing to address the command-complete
  // events to.
  if (*requester == '\0' || *transactionID == '\0') {
    Refuse(local, "Command '" + local->command + "'" +
                      " requires an asynchronous return, but the caller does not support "
                      "asynchronous return");
  }
  float seconds = 0;
  if (local->TokenCount() > 1 &&
      !CommandLanguage::ConvertWholeToken(local->Token(1), seconds)) {
    RefuseOnLine(local, " -- error converting seconds parameter!");
  }
  // "nan" converts too and is passed on as given (logged as such); the worker waits only
  // for a positive time.
  if (seconds < 0) {
    seconds = 0;
  }
  int times = 0;
  if (local->TokenCount() > 2 && !CommandLanguage::ConvertWholeToken(local->Token(2), times)) {
    RefuseOnLine(local, " -- error converting times parameter!");
  }
  local->infoLine += " (launching asynchronous return and throwing exception)";
  // The line is ended before the worker starts, so the worker's own log lines cannot split it.
  local->EndInfoLine();
  local->requester = requester;
  local->transactionID = transactionID;
  Corvane::TalisFramework::Logger& log = logger;
  const std::string who =
      "requester='" + local->requester + "' transID='" + local->transactionID + "'";
  try {
    workers.Start(std::bind(&Specimen::SendCommand_Asynch, this, local->requester,
                            local->transactionID, seconds, times),
                  [&log, who](const std::exception& e) {
                    log.errorStream << "Specimen::SendCommand_Asynch " << who << " caught "
                                    << CommandLanguage::RunTimeTypeName(typeid(e)) << ": "
                                    << e.what() << std::endl;
                  });
  } catch (const AsyncWorkerGroup::Full&) {
    const std::string reason = "too many asynchronous commands running (limit " +
                               std::to_string(workers.Limit()) + "); try again later";
    RefuseWithReason(local, "Specimen::SendCommand: refused ASYNCHRETURN " + who + ": " + reason,
                     "command", reason);
  } catch (const AsyncWorkerGroup::Stopped&) {
    RefuseWithReason(local, "Specimen::SendCommand: refused ASYNCHRETURN " + who +
                                ": the driver is shutting down",
                     "command", "the driver is shutting down");
  } catch (const std::system_error& e) {
    const std::string reason = std::string("could not start a worker thread: ") + e.what();
    RefuseWithReason(local, "Specimen::SendCommand: refused ASYNCHRETURN " + who + ": " + reason,
                     "command", reason);
  }
  local.reset();
  // On success the call still ends with an exception. The caller then receives the results as
  // command-complete events published by SendCommand_Asynch.
  throw Corvane::Talis::WillCompleteAsynchronously();
}

void Specimen::StampEvent(LocalDataPtr& local, Corvane::Herald::LocatedEventBase& event) {
  boost::shared_ptr<Corvane::Herald::PayloadManagerClient> client;
  double latitudeNow = 0;
  double longitudeNow = 0;
  {
    // The client and both coordinates are copied under one lock, so the stamp uses a consistent
    // pair. GetAddress is then called outside the lock.
    std::lock_guard<std::mutex> guard(stateMutex);
    client = payloadManagerClient;
    latitudeNow = latitude;
    longitudeNow = longitude;
  }
  // No event leaves without a generator address, and only Initialize provides it.
  if (!client) {
    Refuse(local, "Specimen::SendCommand: not initialized, no generator address");
  }
  event.SetGeneratorAddress(client->GetAddress());
  event.SetGenerationLocation(latitudeNow, longitudeNow);
}

void Specimen::RunNfaLiteral(LocalDataPtr& local) {
  // The form is NFALITERAL name type domain dataset literal, which needs tokens 1 to 5. Any extra
  // tokens are ignored.
  if (local->TokenCount() < 6) {
    Refuse(local,
           "Not enough parameters supplied for event name, type, domain, description and "
           "literal content");
  }
  if (EventNamesHoldControlCharacters(local->Token(1), local->Token(2), local->Token(3))) {
    Refuse(local, kControlInEventNames);
  }
  local->eventSettings =
      std::make_shared<EventSettings>(local->Token(1), local->Token(2), local->Token(3));
  local->dataSetEvent = std::make_shared<DataSetEvent>(*local->eventSettings, broker);
  // Stamping comes before the content, so an uninitialized driver refuses the command without
  // building any content.
  StampEvent(local, *local->dataSetEvent);
  local->dataSetEvent->SetDataSetName(local->Token(4));
  const std::string& literal = local->Token(5);
  local->content.append(reinterpret_cast<const unsigned char*>(literal.data()), literal.size());
  local->dataSetEvent->SetContent(local->content);
  Publish(local, "NFALITERAL", *local->dataSetEvent);
}

void Specimen::RunNfaFile(LocalDataPtr& local) {
  // The form is NFAFILE name type domain dataset filename owner. Any nonzero owner value passes
  // true to SetContent.
  if (local->TokenCount() < 7) {
    Refuse(local,
           "Not enough parameters supplied for event name, type, domain, description, "
           "filename and owner flag");
  }
  if (EventNamesHoldControlCharacters(local->Token(1), local->Token(2), local->Token(3))) {
    Refuse(local, kControlInEventNames);
  }
  local->eventSettings =
      std::make_shared<EventSettings>(local->Token(1), local->Token(2), local->Token(3));
  local->dataSetEvent = std::make_shared<DataSetEvent>(*local->eventSettings, broker);
  StampEvent(local, *local->dataSetEvent);
  local->dataSetEvent->SetDataSetName(local->Token(4));
  int owner = 0;
  if (!CommandLanguage::ConvertWholeToken(local->Token(6), owner)) {
    // A bad owner flag is refused with nothing on the information line and no error line.
    local->EndInfoLine();
    local.reset();
    ThrowCORBAException2<BadParameter>();
  }
  local->dataSetEvent->SetContent(local->Token(5), owner != 0);
  Publish(local, "NFAFILE", *local->dataSetEvent);
}

void Specimen::RunTelem(LocalDataPtr& local) {
  // The form is TELEM name type domain followed by field tokens. With no field tokens, an event
  // with no fields is published.
  if (local->TokenCount() < 4) {
    Refuse(local, "Not enough parameters supplied for event name, type and domain");
  }
  if (EventNamesHoldControlCharacters(local->Token(1), local->Token(2), local->Token(3))) {
    Refuse(local, kControlInEventNames);
  }
  local->eventSettings =
      std::make_shared<EventSettings>(local->Token(1), local->Token(2), local->Token(3));
  local->telemetryEvent = std::make_shared<TelemetryEventBase>(*local->eventSettings, broker);
  StampEvent(local, *local->telemetryEvent);
  // Messages use the zero-based token index. For example, the first field is reported as "token
  // 4", while the information line numbers it 5).
  for (int index = 4; index < local->TokenCount(); ++index) {
    CommandLanguage::TelemField field;
    const CommandLanguage::FieldSplit split =
        CommandLanguage::SplitTelemField(local->Token(index), field);
    if (split == CommandLanguage::FieldSplit::MissingComma) {
      Refuse(local, "Not enough parameters in token " + std::to_string(index) +
                        " to indicate a value");
    }
    local->fieldName = field.name;
    local->fieldType = field.type;
    local->fieldValue = field.value;
    if (split == CommandLanguage::FieldSplit::EmptyNameOrType) {
      Refuse(local, "Field name and field type cannot be empty");
    }
    if (split == CommandLanguage::FieldSplit::ControlInNameOrType) {
      Refuse(local, "Field name and field type cannot contain control characters (token " +
                        std::to_string(index) + ")");
    }
    EventPropertyValue value(broker);
    EventPropertyValue::StorageType storage = EventPropertyValue::StorageType::String;
    // The type text chooses the storage of the value. A type not recognised by FromString refuses
    // the whole command.
    if (!EventPropertyValue::FromString(local->fieldType, storage)) {
      Refuse(local, "Unknown field type '" + local->fieldType + "' in token " +
                        std::to_string(index));
    }
    // A value that does not convert is the caller's mistake: refuse it like the other
    // malformed fields instead of letting the library's exception reach the ORB.
    try {
      value.SetAsString(storage, local->fieldValue);
    } catch (const std::exception& e) {
      Refuse(local, "Field '" + local->fieldName + "' in token " + std::to_string(index) +
                        ": " + e.what());
    }
    // A field is added only after its checks pass. Because a refusal in any later token throws, a
    // partly built event is never published.
    local->telemetryEvent->AddField(local->fieldName, value);
  }
  Publish(local, "TELEM", *local->telemetryEvent);
}

void Specimen::RunTelemChange(LocalDataPtr& local) {
  // The form is TELEMCHANGE formatCode [maxSamples [maxRetainTime [treatment]]]. The event's name
  // and type come from the driver settings, not from tokens.
  if (local->TokenCount() < 2) {
    Refuse(local, "Not enough parameters supplied for format code");
  }
  boost::shared_ptr<Corvane::Herald::PayloadManagerClient> client;
  {
    std::lock_guard<std::mutex> guard(stateMutex);
    client = payloadManagerClient;
  }
  if (!client) {
    Refuse(local, "Specimen::SendCommand: not initialized, no generator address");
  }
  const EventSettings eventSettings = settings.GetTelemetryChangedEventSettings();
  TelemetrySettingsChangedEvent event(eventSettings, broker);
  try {
    // All parsing happens inside the try block, so any bad value is refused with its exception
    // type. Worked example: "300" gives 300 & 0xff = 44, and "-1" gives 65535 & 0xff = 255.
    const unsigned short formatCode = ToUnsignedShort(local->Token(1));
    event.SetGeneratorAddress(client->GetAddress());
    event.SetFormatCode(static_cast<unsigned char>(formatCode & 0xff));
    if (local->TokenCount() > 2) {
      event.SetMaxSamples(ToUnsignedShort(local->Token(2)));
    }
    if (local->TokenCount() > 3) {
      // boost::lexical_cast throws bad_lexical_cast, which derives from std::exception, for
      // non-numbers and for values outside int32.
      event.SetMaxRetainTime(boost::lexical_cast<std::int32_t>(local->Token(3)));
    }
    if (local->TokenCount() > 4) {
      TelemetrySettingsChangedEvent::PendingMessageTreatment treatment =
          TelemetrySettingsChangedEvent::PendingMessageTreatment::Retain;
      if (!TelemetrySettingsChangedEvent::FromString(local->Token(4), treatment)) {
        throw std::invalid_argument("unknown pending message treatment '" + local->Token(4) +
                                    "'");
      }
      event.SetPendingMessageTreatment(treatment);
    }
  } catch (const std::exception& e) {
    Refuse(local, "Caught exception " + CommandLanguage::RunTimeTypeName(typeid(e)) + " '" +
                      e.what() + "' while parsing telemetry settings changed command");
  }
  Publish(local, "TELEMCHANGE", event);
}

void Specimen::RunThrowBad(LocalDataPtr& local) {
  // This command always refuses, and it carries the parameter and reason texts so that callers can
  // test their handling of BadParameter.
  local->EndInfoLine();
  logger.errorStream << "Throwing BadParameter exception" << std::endl;
  local.reset();
  ThrowCORBAException2<BadParameter>("command", "Requested exception thrown");
}

std::unique_ptr<SendCommandCompleteEvent> Specimen::MakeCommandComplete(
    bool complete, const std::string& requester, const std::string& transID,
    const std::string& text) {
  std::unique_ptr<SendCommandCompleteEvent> event(
      new SendCommandCompleteEvent(settings.GetCommandCompleteEventSettings(), broker));
  event->Complete(complete);
  event->Requester(requester);
  event->TransactionID(transID);
  EventPropertyValue value(broker);
  // The text travels as a string property that is copied into the Any used as the event's result.
  value.SetString(text);
  CORBA::Any result;
  value.CopyOut(result);
  event->Result(result);
  return event;
}

void Specimen::SendCommand_Asynch(std::string requester, std::string transID, float timeout,
                                  int times) {
  std::ostream& detail = logger.detailStream;
  detail << "Executing SendCommand_Asynch requester='" << requester << "' transID='" << transID
         << "' timeout=" << static_cast<double>(timeout) << " times=" << times;
  if (timeout > 0) {
    detail << std::endl;
    // Worked example: 2.5 s becomes 2500000 µs. A timeout of 5000 s (5e9 µs) is capped at
    // 4294967295, about 71.6 minutes. NaN fails the `> 0` test, so no wait happens at all.
    const double micros = std::floor(static_cast<double>(timeout) * 1000000.0);
    const unsigned long wait =
        micros >= 4294967295.0 ? 4294967295UL : static_cast<unsigned long>(micros);
    // Cut short only when the driver shuts down: then nothing more is sent.
    if (!workers.InterruptibleSleep(wait)) {
      logger.noticeStream << "Specimen::SendCommand_Asynch requester='" << requester
                          << "' transID='" << transID
                          << "' interrupted by shutdown; no result published" << std::endl;
      return;
    }
  }
  // Stopping is checked before each intermediate event. The final event after the loop is sent
  // without a check.
  for (int n = 1; n <= times; ++n) {
    if (workers.Stopping()) {
      // When there was no wait, the detail line is still open, so it is ended before the notice is
      // written.
      if (timeout <= 0) {
        detail << std::endl;
      }
      logger.noticeStream << "Specimen::SendCommand_Asynch requester='" << requester
                          << "' transID='" << transID << "' interrupted by shutdown after "
                          << (n - 1) << " of " << times
                          << " intermediate results; final result not published" << std::endl;
      return;
    }
    TransmitEvent(*MakeCommandComplete(false, requester, transID,
                                       "extra result line #" + std::to_string(n) + "\n"));
  }
  std::unique_ptr<SendCommandCompleteEvent> final =
      MakeCommandComplete(true, requester, transID, "Here is asynchronous result");
  detail << ": producing event ";
  final->Describe(detail);
  detail << std::endl;
  TransmitEvent(*final);
}
