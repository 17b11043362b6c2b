/*
 * Pins down how the list utilities order records and remove near-equal vectors, with NaN and
 * infinite values included. The sorting tests give each record its input position as a tag, so
 * that stability shows up as rising tags among equal keys. Duplicate removal is checked through
 * the rows that survive, through marks compared with a plain double loop, and through the refusal
 * of companion arrays that are too short.
 */
#include "crystal/listUtilities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(Comparators, ThreeWayResults)
{
    // ascending is the expected result of compareDouble, and the reverse comparison must give its
    // negative. NaN compares equal to everything, which is not transitive: 1 equals NaN and NaN
    // equals 2, yet 1 is less than 2. A sort therefore cannot rely on these comparisons alone once
    // NaN keys occur.
    const struct { double a, b; int ascending; } cases[] = {
        {1.0, 2.0, -1}, {2.0, 1.0, 1}, {1.5, 1.5, 0}, {nan, 1.0, 0}, {1.0, nan, 0}, {nan, nan, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareDouble(c.a, c.b), c.ascending) << c.a << " " << c.b;
        EXPECT_EQ(compare_double_reverse(c.a, c.b), -c.ascending) << c.a << " " << c.b;
    }
    EXPECT_EQ(compareLongReverse(5, 3), -1);
    EXPECT_EQ(compareLongReverse(3, 5), 1);
    EXPECT_EQ(compareLongReverse(4, 4), 0);
}

struct Record {
    double key;
    int tag;
};

std::vector<int> tagsOf(const std::vector<Record>& records)
{
    std::vector<int> tags;
    for (const Record& r : records)
        tags.push_back(r.tag);
    return tags;
}

TEST(Sorting, StableInBothOrders)
{
    std::vector<Record> records = {{2.0, 0}, {1.0, 1}, {2.0, 2}, {-3.0, 3}, {1.0, 4}};
    sortAscendingByKey(records, &Record::key);
    EXPECT_EQ(tagsOf(records), (std::vector<int>{3, 1, 4, 0, 2}));
    records = {{2.0, 0}, {1.0, 1}, {2.0, 2}, {-3.0, 3}, {1.0, 4}};
    sortDescendingByKey(records, &Record::key);
    // Equal keys keep their input order here too, so this is not the ascending result read
    // backwards, which would be 2 0 4 1 3.
    EXPECT_EQ(tagsOf(records), (std::vector<int>{0, 2, 1, 4, 3}));
}

TEST(Sorting, NanKeysGoLastAndLeaveTheOthersInOrder)
{
    std::vector<Record> records;
    // Every seventh key is NaN, which makes 29 of the 200. The others take at most 23 different
    // values, so there are many ties to test stability with.
    for (int i = 0; i < 200; ++i)
        records.push_back({i % 7 == 0 ? nan : double((i * 37) % 23), i});
    for (bool ascending : {true, false}) {
        std::vector<Record> sorted = records;
        if (ascending)
            sortAscendingByKey(sorted, &Record::key);
        else
            sortDescendingByKey(sorted, &Record::key);
        // Index of the first NaN. Together with the check in the loop that later keys are NaN too,
        // it proves that numbers and NaNs form two unbroken blocks.
        std::size_t firstNan = 0;
        while (firstNan < sorted.size() && !std::isnan(sorted[firstNan].key))
            ++firstNan;
        EXPECT_EQ(sorted.size() - firstNan, 29u);
        for (std::size_t i = 1; i < sorted.size(); ++i) {
            const Record& p = sorted[i - 1];
            const Record& q = sorted[i];
            // The pair that straddles the two blocks, i == firstNan, is left out: a number and a
            // NaN compare equal and their tags may stand either way.
            if (i < firstNan) {
                const int order = ascending ? compareDouble(p.key, q.key) : compare_double_reverse(p.key, q.key);
                EXPECT_TRUE(order < 0 || (order == 0 && p.tag < q.tag));
            } else if (i > firstNan) {
                EXPECT_TRUE(std::isnan(q.key));
                EXPECT_LT(p.tag, q.tag);
            }
        }
    }
}

struct DuplicateCase {
    const char* name;
    std::vector<Vec3> rows;
    std::vector<int> kept; // indices of the input rows that remain, in order
};

TEST(RemoveDuplicates, WhichRowsRemain)
{
    const double e = 1e-5;
    // Distance is the sum of the absolute component differences and must be strictly below 1e-5. A
    // row marks just the first later row that close, and a marked row still marks others. In the
    // chain, row 0 marks row 1 and row 1 marks row 2, although rows 0 and 2 are 1.2e-5 apart; with
    // rows at 0, 0.6e-5 and -0.6e-5, row 0 stops at row 1 and row 2 stays.
    const DuplicateCase cases[] = {
        {"three equal rows keep the first", {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}}, {0}},
        {"exactly 1e-5 apart is kept", {{0, 0, 0}, {e, 0, 0}}, {0, 1}},
        {"just inside the limit", {{0.25, 0, 0}, {0.25 + 0.99 * e, 0, 0}}, {0}},
        {"a vector and its opposite", {{0, 0, 1}, {0, 0, -1}}, {0, 1}},
        {"a marks only its first match", {{0, 0, 0}, {0.6 * e, 0, 0}, {-0.6 * e, 0, 0}}, {0, 2}},
        {"a chain deletes every later link", {{0, 0, 0}, {0.6 * e, 0, 0}, {1.2 * e, 0, 0}}, {0}},
        {"a row marked twice is deleted once", {{0, 0, 0}, {1.2 * e, 0, 0}, {0.6 * e, 0, 0}, {9, 9, 9}}, {0, 1, 3}},
        {"no duplicates", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 1, 2}},
        {"empty list", {}, {}},
    };
    for (const DuplicateCase& c : cases) {
        std::vector<Vec3> vec = c.rows;
        std::vector<double> lengths;
        std::vector<std::array<int, 3>> hkl;
        for (std::size_t i = 0; i < vec.size(); ++i) {
            // The companion values encode the row index, so after the removal they tell which
            // input row they came from and whether they moved along with their vector.
            lengths.push_back(10.0 + double(i));
            hkl.push_back({int(i), -int(i), 2 * int(i)});
        }
        const long n = RemoveDuplicateTripletsPlus(vec, lengths, hkl);
        ASSERT_EQ(n, long(c.kept.size())) << c.name;
        // Looks at the first n entries, since the return value is what tells how many rows are
        // valid.
        for (long i = 0; i < n; ++i) {
            const int from = c.kept[std::size_t(i)];
            EXPECT_EQ(vec[std::size_t(i)], c.rows[std::size_t(from)]) << c.name;
            EXPECT_EQ(lengths[std::size_t(i)], 10.0 + from) << c.name;
            EXPECT_EQ(hkl[std::size_t(i)], (std::array<int, 3>{from, -from, 2 * from})) << c.name;
        }
    }
}

// The marks equal those of a scan of every later row, on rows in clusters closer and farther
// than the limit, with equal x, and with components that are not numbers.
TEST(RemoveDuplicates, MarksOfEveryLaterRowScanned)
{
    std::mt19937_64 engine(21);
    // Two members of a cluster differ by up to 1e-5 in a component, and so by up to 3e-5 in the
    // summed distance; pairs thus fall on both sides of the limit.
    std::uniform_real_distribution<double> uniform(-1.0, 1.0), offset(-5e-6, 5e-6);
    std::vector<Vec3> rows;
    for (int c = 0; c < 150; ++c) {
        // Every tenth cluster lies at x = 0 and every third one has no x offset, which gives rows
        // with exactly equal x, within a cluster and across clusters.
        const Vec3 centre = {c % 10 == 0 ? 0.0 : uniform(engine), uniform(engine), uniform(engine)};
        for (int k = 0; k < 1 + c % 4; ++k)
            rows.push_back({centre[0] + (c % 3 == 0 ? 0.0 : offset(engine)), centre[1] + offset(engine), centre[2] + offset(engine)});
    }
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The infinite rows come in identical pairs on purpose: inf - inf is NaN, the comparison with
    // the limit is false, and so they do not count as duplicates.
    for (const Vec3& odd : {Vec3{nan, 0, 0}, Vec3{0, nan, 0}, Vec3{inf, 0, 0}, Vec3{inf, 0, 0}, Vec3{0, 0, -inf}, Vec3{0, 0, -inf}})
        rows.push_back(odd);
    // Spreads the members of a cluster over the list, so that matches are not simply neighbours.
    std::shuffle(rows.begin(), rows.end(), engine);

    std::vector<unsigned char> expected(rows.size(), 0);
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = i + 1; j < rows.size(); ++j) {
            if (diff3(rows[i], rows[j]) < 1e-5) {
                expected[j] = 1;
                // Stopping at the first match is part of the rule: a further close row stays
                // unmarked unless some other row marks it.
                break;
            }
        }
    std::vector<unsigned char> marked;
    ASSERT_TRUE(listDetail::markParallelRows(rows, marked, "test"));
    EXPECT_EQ(marked, expected);
    // Makes sure that the data holds plenty of duplicates; otherwise two nearly empty mark lists
    // would agree without proving much.
    EXPECT_GT(std::count(expected.begin(), expected.end(), 1), 50);
}

TEST(RemoveDuplicates, ACompanionShorterThanTheListIsRefused)
{
    const std::vector<Vec3> rows = {{1, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    std::vector<Vec3> vec = rows;
    std::vector<double> lengths = {1, 2, 3};
    // Two entries for three vectors. lengths is long enough, yet it must stay as it was too: the
    // sizes are checked before anything is moved.
    std::vector<std::array<int, 3>> hkl = {{1, 0, 0}, {2, 0, 0}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(RemoveDuplicateTripletsPlus(vec, lengths, hkl), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), " a companion array is shorter than 'vec[][3]' in RemoveDuplicateTripletsPlus()\n");
    EXPECT_EQ(vec, rows);
    EXPECT_EQ(lengths, (std::vector<double>{1, 2, 3}));

    std::vector<double> values = {1, 2};
    testing::internal::CaptureStderr();
    EXPECT_EQ(RemoveDuplicateTriplets(vec, values), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), " a companion array is shorter than 'vec[][3]' in RemoveDuplicateTriplets()\n");
    EXPECT_EQ(vec, rows);

    // Longer companions are fine: only the first rows run parallel to the list.
    std::vector<double> longer = {1, 2, 3, 4};
    EXPECT_EQ(RemoveDuplicateTripletsPlus(vec, longer), 2);
    // Rows 0 and 2 survive, so the value 3 moves to index 1. Index 2 keeps its old content and
    // index 3, beyond the list, is not touched.
    EXPECT_EQ(longer, (std::vector<double>{1, 3, 3, 4}));
}

TEST(RemoveDuplicates, SingleCompanionForm)
{
    std::vector<Vec3> vec = {{1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}};
    std::vector<double> values = {1, 2, 3, 4};
    EXPECT_EQ(RemoveDuplicateTriplets(vec, values), 2);
    EXPECT_EQ(values[0], 1.0);
    EXPECT_EQ(values[1], 2.0);
    std::vector<Vec3> alone = {{0, 0, 1}, {0, 0, 1}, {0, 1, 0}};
    // An empty companion means that there is none and is accepted, unlike one that is merely too
    // short. Row 2 then moves up to index 1.
    EXPECT_EQ(RemoveDuplicateTriplets(alone, {}), 2);
    EXPECT_EQ(alone[1], (Vec3{0, 1, 0}));
}

} // namespace
