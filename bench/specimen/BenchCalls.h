#pragma once

// What the driver benchmarks share: percentiles of their figures and one command call.
#include <algorithm>
#include <cstddef>
#include <vector>

#include <omniORB4/CORBA.h>

#include "specimen/idl/Talis.hh"

namespace SpecimenBench {

// The value below which `fraction` of `values` lie (0 for none).
inline double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// Sends one command text with empty requester and transaction; the result is dropped.
inline void SendText(Corvane::Talis::ISpecimen_ptr target, const char* text) {
  CORBA::Any command;
  command <<= text;
  CORBA::Any_var result;
  target->SendCommand(command, "", "", result.out());
}

}  // namespace SpecimenBench
