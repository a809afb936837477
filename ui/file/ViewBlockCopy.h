// Copies a byte view into a stream in blocks small enough to stay in the processor's caches;
// between blocks the copy reports its percent and looks for a cancel. Runs on a worker thread.
#pragma once
#include <atomic>
#include <functional>

#include "bytearray.h"
#include "gio.h"

// Every byte of view into stream; percentChanged (on the calling thread) gets each new whole
// percent done. RC_CANCELED, not traced, once cancel is set.
RC copyViewInBlocks(BYTEVIEW *view, GIO *stream, const std::atomic<bool> &cancel,
                    const std::function<void(int percent)> &percentChanged);
