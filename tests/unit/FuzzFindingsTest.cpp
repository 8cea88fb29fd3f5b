// Inputs the fuzz targets (fuzz/) found faults with, kept as tests of the readers at fault.
// Each must be handled without throwing or crashing; the result is checked where it is
// defined. The whole crash inputs are also in fuzz/corpus/<target>/ and replayed by the
// fuzz_corpus_<target> tests.
#include "platform/socketio/EngineIOFrameReader.hpp"
#include "platform/socketio/EngineIOOpen.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace palora {
namespace {

struct OpenCase {
    const char* payload;
    std::optional<long long> pingInterval;  ///< none: the open packet is refused
};

// socketio_frames: a ping interval under one millisecond was cut to zero, and a zero interval
// means a ping loop without pause (protocol 3) or a ping time-out at once (protocol 4).
TEST(FuzzFindings, PingTimesUnderOneMillisecondAreRefused) {
    const OpenCase cases[] = {
        {R"({"sid":"s","pingInterval":0.525,"pingTimeout":20000})", std::nullopt},
        {R"({"sid":"s","pingInterval":25000,"pingTimeout":0.999})", std::nullopt},
        {R"({"sid":"s","pingInterval":1e-300,"pingTimeout":20000})", std::nullopt},
        {R"({"sid":"s","pingInterval":-0.0,"pingTimeout":20000})", std::nullopt},
        {R"({"sid":"s","pingInterval":1,"pingTimeout":1})", 1},
        {R"({"sid":"s","pingInterval":1.9,"pingTimeout":20000})", 1},
        {R"({"sid":"s","pingInterval":25000,"pingTimeout":20000})", 25000},
    };
    for (const auto& c : cases) {
        auto open = EngineIOOpen::parse(c.payload);
        ASSERT_EQ(open.has_value(), c.pingInterval.has_value()) << c.payload;
        if (!open) continue;
        EXPECT_EQ(open->pingInterval.count(), *c.pingInterval) << c.payload;
        EXPECT_GE(open->pingTimeout.count(), 1) << c.payload;
    }

    // As the frames arrived: the session cannot start.
    EngineIOFrameReader reader;
    auto step = reader.text(
        R"(0{"sid":"NKOPrahZ_E-XyLZ5AAAA","upgrades":[],"pingInterval":0.525000,"pingTimeout":20000,"maxPayload":5000000})");
    EXPECT_TRUE(std::holds_alternative<EngineIOFrameReader::InvalidOpen>(step));
    EXPECT_FALSE(reader.opened());
}

}  // namespace
}  // namespace palora
