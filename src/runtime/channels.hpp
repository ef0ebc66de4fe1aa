#pragma once

// The run-time's channels in one include.
#include "runtime/broadcast.hpp"
#include "runtime/channel_error.hpp"
#include "runtime/event.hpp"
#include "runtime/one_shot.hpp"
#include "runtime/watch.hpp"
