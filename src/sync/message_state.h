#pragma once

#include "models/meeting/message_state.h"

namespace mavunt::sync {

// The message layer owns the state field of the message rows and speaks in the models' states.
using models::EMessageState;
using models::kPendingState;
using models::messageStateFromName;
using models::messageStateName;
using models::messageStateOf;

} // namespace mavunt::sync
