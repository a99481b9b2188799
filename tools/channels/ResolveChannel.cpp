/*
 * Looks up an event channel under a one-component name in a CORBA naming service and narrows it to
 * an EventChannel. The first overload only fetches the ORB's "NameService" initial reference and
 * passes it to the second, which does the lookup.
 */
#include "tools/channels/ResolveChannel.h"

#include <omniORB4/Naming.hh>

namespace Corvane::Channels {

CosEventChannelAdmin::EventChannel_ptr ResolveChannel(CORBA::ORB_ptr orb, const std::string& name,
                                                      const std::string& kind) {
  CORBA::Object_var object = orb->resolve_initial_references("NameService");
  return ResolveChannel(object.in(), name, kind);
}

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
  // A name with no binding for this id and kind makes resolve raise CosNaming's NotFound, which
  // reaches the caller unchanged.
  CORBA::Object_var found = naming->resolve(entry);
  CosEventChannelAdmin::EventChannel_var channel =
      CosEventChannelAdmin::EventChannel::_narrow(found);
  if (CORBA::is_nil(channel)) {
    throw CORBA::BAD_PARAM();
  }
  // _retn gives the reference to the caller, who must release it, for example by holding it in an
  // EventChannel_var.
  return channel._retn();
}

}  // namespace Corvane::Channels
