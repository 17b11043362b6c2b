#include "orvane/fast.h"

#include "orvaneTestSupport.h"
#include "simulatedPatterns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// With a low test energy the voted orientation of this silicon grain matches 3 of its 20 spots:
// the attempt is rejected, and the next one, whose votes come from the spots it cannot match,
// would find the same orientation and the same 3 spots again, withdrawing nothing. The search
// ends there, as when an attempt matches 2 spots or fewer.
TEST(OrientFast, EndsWhenARejectedAttemptWithdrewNothing)
{
    const laueExperiment experiment = experimentOf(silicon(), generalGrains(1));
    const std::vector<Vec3> spots = GhatOf(simulateLaue(experiment));
    ASSERT_EQ(spots.size(), 20u);
    fitPatterns grains;
    long Nfound = -1;
    foutCapture capture;
    testing::internal::CaptureStdout();
    const int status = OrientFast(41, {0, 0, 1}, silicon(), spots, Nfound, 16.0, 10.2, 0.1 * degrees, 72 * degrees, grains);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Nfound, 0);
    const std::string printed = capture.text();
    EXPECT_NE(printed.find("done marking 3 found spots in pattern 0"), std::string::npos);
    // The first attempt withdrew the candidates of its 3 spots; the second repeats it and is the last.
    EXPECT_EQ(printed.find("time at top of do loop", printed.find("time at top of do loop", printed.find("time at top of do loop") + 1) + 1),
              std::string::npos);
}
