// The per-stage wall times: laps summed by name in the order first seen, the threads a stage
// used, and the serial share counting only the stages that run on one thread.
#include "common/stage_times.h"

#include <gtest/gtest.h>

namespace {

// Makes the lap running now look `seconds` longer, so the sums can be checked without sleeping.
void LengthenLap(double seconds) {
    stage_times.lap_start -= seconds;
}

TEST(StageTimes, LapsAreSummedByNameInFirstSeenOrderAndOnlyParallelStagesLeaveTheSerialShare) {
    BeginStageTimes();
    LengthenLap(3.0);
    NoteStage("portalize");
    LengthenLap(1.0);
    NoteParallelStage("blocks", 4);
    LengthenLap(1.0);
    NoteStage("portalize");
    LengthenLap(5.0);
    NoteParallelStage("blocks", 2);

    ASSERT_EQ(stage_times.stages.size(), 2u);
    const StageTime& portalize = stage_times.stages[0];
    const StageTime& blocks = stage_times.stages[1];
    EXPECT_EQ(portalize.name, "portalize");
    EXPECT_EQ(portalize.runs, 2);
    EXPECT_FALSE(portalize.parallel);
    EXPECT_EQ(portalize.threads, 1);
    EXPECT_NEAR(portalize.seconds, 4.0, 0.5);
    EXPECT_EQ(blocks.name, "blocks");
    EXPECT_TRUE(blocks.parallel);
    EXPECT_EQ(blocks.threads, 4);  // the most of its runs
    EXPECT_NEAR(blocks.seconds, 6.0, 0.5);
    EXPECT_NEAR(stage_times.TotalSeconds(), 10.0, 0.5);
    EXPECT_NEAR(stage_times.SerialSeconds(), 4.0, 0.5);
    EXPECT_NEAR(stage_times.SerialShare(), 0.4, 0.05);
}

TEST(StageTimes, AParallelStageOnOneThreadStaysOutOfTheSerialShare) {
    // The serial share of a one-thread compile is the part no thread count can shorten.
    BeginStageTimes();
    LengthenLap(1.0);
    NoteStage("load");
    LengthenLap(3.0);
    NoteParallelStage("blocks", 1);
    EXPECT_NEAR(stage_times.SerialShare(), 0.25, 0.05);
}

TEST(StageTimes, ASerialPartIsTakenOutOfTheParallelLapItBelongsTo) {
    BeginStageTimes();
    LengthenLap(4.0);
    NoteSerialPart("portalize seams", 1.0);
    NoteSerialPart("nothing measured", 0.0);  // not noted
    NoteParallelStage("portalize", 8);

    ASSERT_EQ(stage_times.stages.size(), 2u);
    const StageTime& seams = stage_times.stages[0];
    EXPECT_EQ(seams.name, "portalize seams");
    EXPECT_FALSE(seams.parallel);
    EXPECT_EQ(seams.runs, 1);
    EXPECT_NEAR(seams.seconds, 1.0, 1e-9);
    EXPECT_NEAR(stage_times.stages[1].seconds, 3.0, 0.5);  // the rest of the lap
    EXPECT_NEAR(stage_times.TotalSeconds(), 4.0, 0.5);
    EXPECT_NEAR(stage_times.SerialShare(), 0.25, 0.05);
}

TEST(StageTimes, BeginForgetsTheStagesAndAnEmptyRecordHasNoShare) {
    NoteStage("load");
    BeginStageTimes();
    EXPECT_TRUE(stage_times.stages.empty());
    EXPECT_EQ(stage_times.TotalSeconds(), 0.0);
    EXPECT_EQ(stage_times.SerialShare(), 0.0);
}

}  // namespace
