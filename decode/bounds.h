// How far the decoders' wide loads and stores reach past the bytes they are
// meant for: defined here once, so that every buffer's spare room follows
// from the loads and stores made on it.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "format/archive_format.h"
#include "platform/platform.h"

// A 32-bit load of a code's bytes (methods 8 and 9: from the code's first
// byte; method 10: from the byte before the read position) reaches this many
// bytes past the byte it starts at, or past the read position.
static const unsigned wordLoadReach = sizeof(uint32_t) - 1;

// Methods 8 and 9: a chunk copied out of the input buffer is read with such
// loads up to its last byte, so its copy has room for a chunk of the widest
// codes and the load's reach.
static const unsigned chunkRoom = lzwLargestWidth + wordLoadReach;

// Strings are copied, and the run-length stage scans for markers, sixteen
// bytes a step, so both read and write up to copySlack - 1 bytes past a
// string's end: every buffer they work in keeps copySlack bytes past its data.
static const unsigned copySlack = 16;

// Runs are stored eight bytes a step: up to fillStep - 1 bytes past the run,
// within the copySlack that the stage keeps free behind it.
static const unsigned fillStep = sizeof(uint64_t);
static_assert(fillStep - 1 <= copySlack, "a run's last store stays inside the room kept behind it");

// The stack each set of the decoders' tables may take, decoderTableBudget,
// is the platform's (platform/platform.h): the platform makes room for it
// on the stack at the start, and the decoders check their tables against
// it when they are compiled.
