#pragma once

#include <string>
#include <vector>

#include <omniORB4/CORBA.h>

namespace Corvane::Channels {

// An ORB started with `args` (the program's name first, then ORB options) whose root POA
// manager is active, ready to receive callbacks, with the event library's check of
// incoming events installed. Throws a CORBA exception when it cannot.
CORBA::ORB_ptr StartOrb(std::vector<std::string> args);

}  // namespace Corvane::Channels
