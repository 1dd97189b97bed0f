#pragma once
// The whole runtime: clock and timers, tasks, channels, intervals, select, block_on.
#include "exchange_lib/runtime/block_on.hpp"
#include "exchange_lib/runtime/channel.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/interval.hpp"
#include "exchange_lib/runtime/oneshot.hpp"
#include "exchange_lib/runtime/select.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/runtime/timer.hpp"
