#pragma once

#include "BenchContext.hpp"
#include "BenchReport.hpp"

namespace palora::bench {

// Each adds its rows to the report; a run that fails or counts wrong adds a failed row.
void sequentialRequests(BenchContext& context, BenchReport& report);  // P1a
void concurrentRequests(BenchContext& context, BenchReport& report);  // P3
void syncCatchUp(BenchContext& context, BenchReport& report);         // P1b
void messageLatency(BenchContext& context, BenchReport& report);      // P6
void socketEvents(BenchContext& context, BenchReport& report);        // P2
void dialogStore(BenchContext& context, BenchReport& report);         // P4a, P4b
void memory(BenchContext& context, BenchReport& report);              // P5, upload memory

/// The child process of the memory benchmark: prints its figures as JSON.
int memoryProbe(BenchContext& context, int argc, char** argv);
/// The memory benchmark's baseline, also a process of its own: what the libraries the library
/// stands on hold by themselves (one HTTPS request with libcurl, an SQLite file in use).
int memoryFloorProbe(BenchContext& context);

}  // namespace palora::bench
