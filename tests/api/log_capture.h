// The shared log capture, under the name the API tests use.
#pragma once

#include "support/log_capture.h"

namespace kiv::api::testing {

using kiv::testing::LogCapture;

}  // namespace kiv::api::testing
