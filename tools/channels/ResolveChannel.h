#pragma once

#include <string>

#include <COS/CosEventChannelAdmin.hh>
#include <omniORB4/CORBA.h>

namespace Corvane::Channels {

// The naming-service entry NAME (kind KIND) as an event channel. Throws a CORBA
// exception when it is missing or is no channel.
CosEventChannelAdmin::EventChannel_ptr ResolveChannel(CORBA::ORB_ptr orb, const std::string& name,
                                                      const std::string& kind);
// The same, in the naming service given by its reference.
CosEventChannelAdmin::EventChannel_ptr ResolveChannel(CORBA::Object_ptr namingService,
                                                      const std::string& name,
                                                      const std::string& kind);

}  // namespace Corvane::Channels
