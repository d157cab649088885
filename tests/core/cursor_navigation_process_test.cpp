// A cursor reading while another process writes the table: Refresh and strict change detection in
// key and physical order, the read lock a re-synchronised read keeps, and full scans under a
// steady writer. The test forks the writer before either process opens the table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/engine_session.h"
#include "engine/core/key_ranges.h"
#include "table_test_support.h"

namespace kavori {
namespace {

using testing::CreateCheckedTable;
using testing::IndexDesc;
using testing::LoadRecord;
using testing::MakeField;
using testing::ScratchDir;
using testing::TryLocksWithoutWaiting;

// Long names: a few hundred records take many index leaves.
constexpr uint8_t kNameSize = 100;
// Records each of the writer's loads of numbered names adds: the even ones first, then the odd.
constexpr int kHalf = 200;
// Records the steady writer adds, each under a write lock of its own.
constexpr int kSteadyRecords = 300;
// Records the churning writer deletes and adds, one of each under each write lock of its own.
constexpr int kChurnRecords = 400;

// "k001", "k002", ...: the names of the first records, in key order.
std::string NumberedName(int n) {
    char name[8];
    std::snprintf(name, sizeof name, "k%03d", n);
    return name;
}

// [ID auto-increment, Name string(100)], keyed by Name.
void MakeNameTable(const ScratchDir& dir) {
    TDataSession session;
    CreateCheckedTable(*session.OpenDirectory("db", dir.Path), "T", 0,
                       {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(2, "Name", ftString, 0, kNameSize)},
                       {IndexDesc("", {2}, true)});
}

std::string NameOf(const TDataCursor& cursor, const uint8_t* record) {
    char name[kNameSize + 1] = {};
    bool isNull = true;
    cursor.GetField(2, record, isNull, name);
    return isNull ? std::string() : std::string(name);
}

// The writing process's side: a cursor on "T". Each command answers the table's record count
// after it, a lock's changed flag or 0, or the negated engine error code it raised.
class TableWriter {
public:
    explicit TableWriter(const std::string& path) : directory(session.OpenDirectory("db", path)) {}

    int32_t Do(char command) {
        try {
            switch (command) {
                case 'o':
                    cursor = std::make_unique<TDataCursor>(directory);
                    cursor->SetTableName("T");
                    cursor->Open();
                    return 0;
                case 'e':  // the even names k002 ... k400, written under one write lock
                case 'd':  // the odd names k001 ... k399
                    cursor->Table()->WriteLock();
                    for (int n = command == 'e' ? 2 : 1; n <= 2 * kHalf; n += 2) Load(NumberedName(n));
                    return Written();
                case 'g': {  // the steady writer: records at random places, one write lock each
                    std::mt19937 random(77);
                    for (int i = 0; i < kSteadyRecords; ++i) {
                        cursor->Table()->WriteLock();
                        Load(std::string(1, static_cast<char>('a' + random() % 26)) + "." + std::to_string(i));
                        Written();
                        usleep(1000);  // a reader's operations fall between the writes
                    }
                    return cursor->GetTableRecordCount();
                }
                case 'c': {  // the churning writer: the first record deleted, one appended in its slot
                    std::vector<uint8_t> first(cursor->GetRecordSize(), 0);
                    for (int i = 0; i < kChurnRecords; ++i) {
                        cursor->Table()->WriteLock();
                        cursor->SetToBegin();
                        if (cursor->GetNextRecord(first.data()) == 0) cursor->DeleteRecord(first.data(), false);
                        Load("m." + std::to_string(100000 + i));
                        Written();
                        usleep(500);
                    }
                    return cursor->GetTableRecordCount();
                }
                case 'z':  // a lock held by the other process is refused at once
                    TryLocksWithoutWaiting(*cursor->Table());
                    return 0;
                case 'w':
                    return cursor->Table()->WriteLock() ? 1 : 0;
                case 'W':
                    cursor->Table()->WriteUnlock();
                    return 0;
            }
        } catch (const EKAVORIEngineError& e) {
            if (cursor && cursor->IsOpen() && cursor->Table()->HoldsWriteLock()) cursor->Table()->WriteUnlock();
            return -static_cast<int32_t>(e.ErrorCode);
        }
        return INT_MIN;
    }

private:
    void Load(const std::string& name) {
        std::vector<uint8_t> record(cursor->GetRecordSize(), 0);
        cursor->PutField(2, record.data(), false, false, name.c_str());
        LoadRecord(*cursor, record);
    }
    // Writes the buffers before the write lock goes, so the other process reads whole changes.
    int32_t Written() {
        cursor->Table()->WriteBuffers();
        cursor->Table()->WriteUnlock();
        return cursor->GetTableRecordCount();
    }

    TDataSession session;
    TDataDirectory* directory;
    std::unique_ptr<TDataCursor> cursor;
};

using Writer = testing::OtherProcess<TableWriter>;

// The reading process's side: a session (strict change detection or not) and a cursor on "T".
class NavigationProcessTest : public ::testing::Test {
protected:
    void SetUp() override { MakeNameTable(dir); }
    void TearDown() override {
        cursor.reset();
        session.reset();
    }

    // With `smallCaches` the reader keeps one index page (beside the pinned path) and a few
    // records, so that its moves read from the files and find the other process's changes.
    TDataCursor& OpenReader(bool strict, bool smallCaches = false) {
        session = std::make_unique<TDataSession>();
        session->SetStrictChangeDetection(strict);
        if (smallCaches) {
            session->IndexCacheSize = 8192;
            session->RecordCacheCount = 4;
        }
        cursor = std::make_unique<TDataCursor>(session->OpenDirectory("db", dir.Path));
        cursor->SetTableName("T");
        cursor->Open();
        buffer.assign(cursor->RecordSize(), 0);
        return *cursor;
    }

    // Name of the record the cursor stands on.
    std::string Current() {
        EXPECT_EQ(cursor->GetCurrentRecord(buffer.data(), false), 0);
        return NameOf(*cursor, buffer.data());
    }

    std::string Next() {
        const uint16_t result = cursor->GetNextRecord(buffer.data());
        return result == 0 ? NameOf(*cursor, buffer.data()) : "error " + std::to_string(result);
    }

    // Every name from the first record on.
    std::vector<std::string> Scan() {
        std::vector<std::string> names;
        cursor->SetToBegin();
        uint16_t result = 0;
        while ((result = cursor->GetNextRecord(buffer.data())) == 0) names.push_back(NameOf(*cursor, buffer.data()));
        EXPECT_EQ(result, KAVORI_EOF);
        return names;
    }

    static std::vector<std::string> Numbered(int last) {
        std::vector<std::string> names;
        for (int n = 1; n <= last; ++n) names.push_back(NumberedName(n));
        return names;
    }

    ScratchDir dir;
    // Both go before the folder.
    std::unique_ptr<TDataSession> session;
    std::unique_ptr<TDataCursor> cursor;
    std::vector<uint8_t> buffer;
};

// How the reader learns of the other process's records, in key or physical order.
struct Learning {
    const char* name;
    bool strict;
    uint8_t index;
    // The reader's key number once it knows of them (it stands on k010 before), and the record that
    // follows it then.
    int32_t keyNumber;
    const char* next;
};

class LearningTest : public NavigationProcessTest, public ::testing::WithParamInterface<Learning> {};

// Without strict change detection the reader learns of the other process's records when it
// refreshes: it still stands on its record, which now has new neighbours. With strict change
// detection every read takes the read lock, so the next read already sees them.
TEST_P(LearningTest, TheReaderKeepsItsRecordAndSeesTheOtherProcessRecords) {
    const Learning c = GetParam();
    Writer b(dir.Path);
    ASSERT_EQ(b.Do('o'), 0);
    ASSERT_EQ(b.Do('e'), kHalf);
    TDataCursor& a = OpenReader(c.strict);
    a.SetIndexNumber(c.index);
    a.SetToBegin();
    for (int i = 0; i < 4; ++i) Next();
    ASSERT_EQ(Next(), "k010");
    const int32_t recordNo = a.GetRecordNumber();
    ASSERT_EQ(a.GetCurrentKeyNumber(), 5);

    ASSERT_EQ(b.Do('d'), 2 * kHalf);
    if (!c.strict) {
        EXPECT_EQ(a.GetRecordCount(), kHalf);  // it has not looked yet
        a.Refresh();
        EXPECT_FALSE(a.Table()->HoldsReadLock());
        EXPECT_EQ(a.GetRecordCount(), 2 * kHalf);
        EXPECT_EQ(a.GetRecordNumber(), recordNo);
        EXPECT_EQ(a.GetCurrentKeyNumber(), c.keyNumber);
        EXPECT_EQ(Current(), "k010");
    }
    EXPECT_EQ(Next(), c.next);
    EXPECT_EQ(a.GetRecordCount(), 2 * kHalf);
    EXPECT_EQ(a.GetCurrentKeyNumber(), c.keyNumber + 1);
    EXPECT_FALSE(a.Table()->HoldsReadLock());
    // Back over the reader's own record.
    uint8_t* record = buffer.data();
    ASSERT_EQ(a.GetPriorRecord(record), 0);
    EXPECT_EQ(NameOf(a, record), "k010");
    EXPECT_EQ(a.GetRecordNumber(), recordNo);

    std::vector<std::string> all = Numbered(2 * kHalf);
    if (c.index == kPhysicalOrder) {
        // The even names were stored first.
        std::stable_partition(all.begin(), all.end(), [](const std::string& name) { return name.back() % 2 == 0; });
    }
    EXPECT_EQ(Scan(), all);
}

INSTANTIATE_TEST_SUITE_P(Ways, LearningTest,
                         ::testing::Values(Learning{"RefreshByKey", false, 0, 10, "k011"},
                                           Learning{"StrictByKey", true, 0, 10, "k011"},
                                           Learning{"RefreshPhysical", false, kPhysicalOrder, 5, "k012"},
                                           Learning{"StrictPhysical", true, kPhysicalOrder, 5, "k012"}),
                         [](const ::testing::TestParamInfo<Learning>& info) { return info.param.name; });

class EitherDetectionTest : public NavigationProcessTest, public ::testing::WithParamInterface<bool> {};

// A BeginRead that found the table changed and went back to the cursor's record holds the read
// lock until EndRead: the other process cannot write in between.
TEST_P(EitherDetectionTest, BeginReadThatResynchronisedHoldsTheReadLockUntilEndRead) {
    Writer b(dir.Path);
    ASSERT_EQ(b.Do('o'), 0);
    ASSERT_EQ(b.Do('e'), kHalf);
    ASSERT_EQ(b.Do('z'), 0);
    TDataCursor& a = OpenReader(GetParam());
    a.SetToBegin();
    for (int i = 0; i < 2; ++i) Next();
    ASSERT_EQ(Next(), "k006");

    ASSERT_EQ(b.Do('d'), 2 * kHalf);
    EXPECT_TRUE(a.BeginRead());
    EXPECT_TRUE(a.Table()->HoldsReadLock());
    EXPECT_EQ(a.GetRecordCount(), 2 * kHalf);
    EXPECT_EQ(a.GetCurrentKeyNumber(), 6);
    EXPECT_EQ(b.Do('w'), -KAVORI_LOCKTIMEOUT);
    a.EndRead();
    EXPECT_FALSE(a.Table()->HoldsReadLock());
    EXPECT_GE(b.Do('w'), 0);
    EXPECT_EQ(b.Do('W'), 0);
    EXPECT_EQ(Current(), "k006");
}

// A writer that keeps adding records while the reader scans the whole table, reading pages and
// records from the files and so starting its moves again: every scan ends and gives the names in
// key order, and once the writer is done the reader sees all of its records.
TEST_P(EitherDetectionTest, ScansFinishInKeyOrderUnderASteadyWriter) {
    const bool strict = GetParam();
    Writer b(dir.Path);
    ASSERT_EQ(b.Do('o'), 0);
    ASSERT_EQ(b.Do('e'), kHalf);
    TDataCursor& a = OpenReader(strict, true);

    b.Send('g');
    int scans = 0;
    do {
        const std::vector<std::string> names = Scan();
        ASSERT_GE(names.size(), static_cast<size_t>(kHalf));
        ASSERT_EQ(std::adjacent_find(names.begin(), names.end(), std::greater_equal<>()), names.end());
        ++scans;
    } while (!b.Ready());
    ASSERT_EQ(b.Result(), kHalf + kSteadyRecords);
    EXPECT_GE(scans, 1);
    if (!strict) a.Refresh();
    const std::vector<std::string> names = Scan();
    EXPECT_EQ(names.size(), static_cast<size_t>(kHalf + kSteadyRecords));
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end(), std::greater_equal<>()), names.end());
    EXPECT_EQ(a.GetRecordCount(), kHalf + kSteadyRecords);
    EXPECT_FALSE(a.Table()->HoldsReadLock());
}

// A writer that deletes the first record and adds one in its slot while the reader walks the
// index both ways: a step whose leaf came from the cache but whose record came from the file
// starts again on the table as it is, so no walk ever gives a record out of key order.
TEST_P(EitherDetectionTest, WalksStayInKeyOrderUnderAWriterReusingSlots) {
    const bool strict = GetParam();
    Writer b(dir.Path);
    ASSERT_EQ(b.Do('o'), 0);
    ASSERT_EQ(b.Do('e'), kHalf);
    TDataCursor& a = OpenReader(strict, true);
    b.Send('c');
    int walks = 0;
    do {
        for (const bool forward : {true, false}) {
            std::vector<std::string> names;
            forward ? a.SetToBegin() : a.SetToEnd();
            while ((forward ? a.GetNextRecord(buffer.data()) : a.GetPriorRecord(buffer.data())) == 0) {
                names.push_back(NameOf(a, buffer.data()));
            }
            if (!forward) std::reverse(names.begin(), names.end());
            const auto wrong = std::adjacent_find(names.begin(), names.end(), std::greater_equal<>());
            ASSERT_EQ(wrong, names.end())
                << (forward ? "forward: " : "backward: ") << *wrong << " before " << *std::next(wrong);
        }
        ++walks;
    } while (!b.Ready());
    ASSERT_EQ(b.Result(), kHalf);
    EXPECT_GE(walks, 1);
}

// The same writer while the reader looks names up: a search whose leaf came from the cache but
// whose record came from the file searches again on the table as it is, so a name found is the
// name of the record the cursor stands on, and going to a bookmark lands on its own record.
TEST_P(EitherDetectionTest, SearchesFindTheirOwnRecordUnderAWriterReusingSlots) {
    const bool strict = GetParam();
    Writer b(dir.Path);
    ASSERT_EQ(b.Do('o'), 0);
    ASSERT_EQ(b.Do('e'), kHalf);
    TDataCursor& a = OpenReader(strict, true);
    std::vector<uint8_t> wanted(a.RecordSize(), 0);
    b.Send('c');
    int searches = 0;
    do {
        for (int n = 2; n <= 2 * kHalf; n += 6) {
            const std::string name = NumberedName(n);
            a.PutField(2, wanted.data(), false, false, name.c_str());
            if (a.FindKey(false, wanted.data(), 0, false, 0, buffer.data())) {
                ASSERT_EQ(NameOf(a, buffer.data()), name) << "searched " << name;
                ASSERT_EQ(NameOf(a, a.GetCurrentRecordBuffer()), name) << "searched " << name;
                const std::vector<uint8_t> bookmark = a.GetBookmark();
                if (a.SetToBookmark(bookmark.data(), false, false)) {
                    ASSERT_EQ(NameOf(a, a.GetCurrentRecordBuffer()), name) << "bookmark of " << name;
                }
            }
            ++searches;
        }
    } while (!b.Ready());
    ASSERT_EQ(b.Result(), kHalf);
    EXPECT_GE(searches, 1);
}

INSTANTIATE_TEST_SUITE_P(Detection, EitherDetectionTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Strict" : "NotStrict";
                         });

}  // namespace
}  // namespace kavori
