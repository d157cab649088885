// The dataset protocol over a dataset of rows held in a vector.
#include "platform/db/dataset.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/db/params.h"
#include "tests/common/decimal_comma_locale.h"

namespace db {
namespace {

// One row: an integer Id and a 10-character Name, each nullable, and a key that never changes.
struct TRow {
    // Identity of the row, independent of its position, so bookmarks and buffers still find it
    // after rows are inserted or removed. Given keys start at 1; 0 means not stored yet.
    int32_t Key = 0;
    int32_t Id = 0;
    // Ten characters and the terminator, to match the size 10 of the Name field; field reads and
    // writes copy all 11 bytes.
    char Name[11] = {};
    bool IdNull = true;
    bool NameNull = true;
};

// What a TRecordBuffer really points to here: a copy of one row and the flag that tells, for a new
// record, whether it is to be appended.
struct TBuffer {
    TRow Row;
    TBookmarkFlag Flag = bfCurrent;
};

// A minimal dataset whose storage is the vector Rows. The base class drives it through the
// overrides: it moves Cursor with GetRecord, which copies a row into a buffer, and field reads and
// writes work on that copy. An edit therefore reaches Rows no sooner than InternalPost. Cursor
// runs from -1, before the first row, to Rows.size(), after the last. Rows is public so that tests
// can inspect the storage or change it behind the dataset's back.
class TVectorDataSet : public TDataSet {
public:
    // Numbers the rows 1, 2, 3 and so on, replacing any key the caller had set, so keys are unique
    // within the dataset.
    explicit TVectorDataSet(std::vector<TRow> rows = {}) : TDataSet(nullptr), Rows(std::move(rows)) {
        for (TRow& row : Rows) row.Key = ++LastKey;
    }
    // Closing has to happen here: once the base destructor runs, virtual calls no longer reach
    // this class's InternalClose and FreeRecordBuffer.
    ~TVectorDataSet() override { Close(); }

    static std::vector<TRow> Numbered(int count) {
        std::vector<TRow> rows(count);
        for (int i = 0; i < count; ++i) {
            rows[i].Id = i + 1;
            rows[i].IdNull = false;
            std::string name = "row" + std::to_string(i + 1);
            // Copies the terminator as well. "row" leaves room for seven digits in the ten
            // characters, far more than these tests use.
            std::memcpy(rows[i].Name, name.c_str(), name.size() + 1);
            rows[i].NameNull = false;
        }
        return rows;
    }

    std::vector<TRow> Rows;
    // Read when the field definitions are built, so a test has to set it before Open.
    bool NameRequired = false;

protected:
    TRecordBuffer AllocRecordBuffer() override { return reinterpret_cast<TRecordBuffer>(new TBuffer()); }
    // Casts back to TBuffer before the delete, to match the type allocated above, and clears the
    // caller's pointer through the reference.
    void FreeRecordBuffer(TRecordBuffer& buffer) override {
        delete reinterpret_cast<TBuffer*>(buffer);
        buffer = nullptr;
    }
    // Moves first and reads afterwards; any mode but next and prior reads where the cursor stands.
    // At either end the cursor is held one step outside the rows, so repeated calls stay there and
    // the opposite direction finds the nearest row: with 3 rows, InternalLast sets 3 and gmPrior
    // then reads index 2. The buffer is written only on grOK.
    TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool) override {
        int size = static_cast<int>(Rows.size());
        if (mode == gmNext) {
            if (++Cursor >= size) {
                Cursor = size;
                return grEOF;
            }
        } else if (mode == gmPrior) {
            if (--Cursor < 0) {
                Cursor = -1;
                return grBOF;
            }
        } else if (Cursor < 0 || Cursor >= size) {
            // Reached with no row under the cursor, as in an empty dataset or after IndexOf found
            // no such key.
            return grError;
        }
        *Of(buffer) = TBuffer{Rows[Cursor], bfCurrent};
        return grOK;
    }
    // Makes both fields null and the key 0, but leaves the flag alone; InternalPost relies on it
    // later.
    void InternalInitRecord(TRecordBuffer buffer) override { Of(buffer)->Row = TRow{}; }
    // Starts before the first row, so the first gmNext reads index 0.
    void InternalOpen() override {
        Cursor = -1;
        Opened = true;
    }
    void InternalClose() override { Opened = false; }
    bool IsCursorOpen() override { return Opened; }
    // The order matters: GetFieldData and SetFieldData take field number 1 as Id and treat any
    // other as Name.
    void InternalInitFieldDefs() override {
        FieldDefs.Add("Id", ftInteger);
        FieldDefs.Add("Name", ftString, 10, NameRequired);
    }
    void InternalFirst() override { Cursor = -1; }
    void InternalLast() override { Cursor = static_cast<int>(Rows.size()); }
    // Goes by key, not by a remembered index, because rows may have shifted since the buffer was
    // filled. If the row is gone the cursor lands at Rows.size().
    void InternalSetToRecord(TRecordBuffer buffer) override { Cursor = IndexOf(Of(buffer)->Row.Key); }
    void InternalGotoBookmark(const TBookmark& bookmark) override {
        int32_t key;
        std::memcpy(&key, bookmark.data(), 4);
        Cursor = IndexOf(key);
    }
    // A bookmark is the row's 4-byte key, copied with memcpy so the byte storage needs no
    // particular alignment.
    void GetBookmarkData(TRecordBuffer buffer, TBookmark& bookmark) override {
        bookmark.resize(4);
        std::memcpy(bookmark.data(), &Of(buffer)->Row.Key, 4);
    }
    void SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) override {
        std::memcpy(&Of(buffer)->Row.Key, bookmark.data(), 4);
    }
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override { return Of(buffer)->Flag; }
    void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override { Of(buffer)->Flag = flag; }
    // False means null, or no active record, and leaves the caller's data untouched. Otherwise the
    // caller needs room for 4 bytes for Id or 11 for Name.
    bool GetFieldData(const TField* field, void* data) override {
        TRecordBuffer buffer = ActiveBuffer();
        if (buffer == nullptr) return false;
        const TRow& row = Of(buffer)->Row;
        if (field->FieldNo == 1) {
            if (row.IdNull) return false;
            std::memcpy(data, &row.Id, 4);
            return true;
        }
        if (row.NameNull) return false;
        std::memcpy(data, row.Name, sizeof row.Name);
        return true;
    }
    // Null data makes the field null and leaves the old bytes in place, where the null flag hides
    // them. Only the buffer's copy changes, which is why Cancel can drop an edit without touching
    // Rows.
    void SetFieldData(TField* field, const void* data) override {
        TRow& row = Of(ActiveBuffer())->Row;
        if (field->FieldNo == 1) {
            row.IdNull = data == nullptr;
            if (data != nullptr) std::memcpy(&row.Id, data, 4);
        } else {
            row.NameNull = data == nullptr;
            if (data != nullptr) std::memcpy(row.Name, data, sizeof row.Name);
        }
    }
    void InternalPost() override {
        // Comes first, so that if the base class raises, Rows has not been changed yet.
        TDataSet::InternalPost();
        TBuffer* buffer = Of(ActiveBuffer());
        if (State() == dsEdit) {
            // Relies on the cursor still being on the edited record; an insert takes the other
            // path, and its flag decides between appending and inserting at the cursor.
            Rows[Cursor] = buffer->Row;
            return;
        }
        InternalAddRecord(buffer, buffer->Flag == bfEOF);
    }
    void InternalAddRecord(const void* data, bool append) override {
        TRow row = static_cast<const TBuffer*>(data)->Row;
        // Every stored row gets a new key, whatever key the buffer carried.
        row.Key = ++LastKey;
        // An insert goes before the row at the cursor; with the cursor before the first row it
        // goes to the end, as an append does. With 2 rows, an append gives at = 2, and the cursor
        // follows to the new row.
        int at = append || Cursor < 0 ? static_cast<int>(Rows.size()) : Cursor;
        Rows.insert(Rows.begin() + at, row);
        Cursor = at;
    }
    // Afterwards the cursor stands on the row that followed the deleted one, or at Rows.size() if
    // there was none.
    void InternalDelete() override { Rows.erase(Rows.begin() + Cursor); }

private:
    static TBuffer* Of(TRecordBuffer buffer) { return reinterpret_cast<TBuffer*>(buffer); }
    int IndexOf(int32_t key) const {
        for (size_t i = 0; i < Rows.size(); ++i)
            if (Rows[i].Key == key) return static_cast<int>(i);
        // Not found gives the position after the last row, which GetRecord answers with grError if
        // asked for the current row.
        return static_cast<int>(Rows.size());
    }
    int Cursor = -1;
    // Never counts down, so the key of a deleted row is not given out again and an old bookmark
    // cannot land on a different row.
    int32_t LastKey = 0;
    bool Opened = false;
};

// A data link that writes what it is told into a transcript.
class TRecordingLink : public TDataLink {
public:
    // Keeps a reference, so the log must outlive the link.
    explicit TRecordingLink(std::vector<std::string>& log) : Log(log) {}
    std::vector<std::string>& Log;

protected:
    void ActiveChanged() override { Log.push_back(Active() ? "link active" : "link inactive"); }
    void DataSetChanged() override { Log.push_back("link dataset changed"); }
    void DataSetScrolled(int distance) override { Log.push_back("link scrolled " + std::to_string(distance)); }
    void EditingChanged() override { Log.push_back(Editing() ? "link editing" : "link browsing"); }
    // A null field means the record as a whole, logged without a name; a write to one field logs
    // that field's name.
    void RecordChanged(const TField* field) override {
        Log.push_back("link record changed" + (field != nullptr ? " " + field->FieldName : std::string()));
    }
};

class DataSetTest : public ::testing::Test {
protected:
    // Routes the dataset's events and the link's notifications into one log, so a test can check
    // how the two interleave. Call it before Open to catch the opening events. The handlers hold
    // the fixture's pointer; datasets local to a test close, and log, while the fixture still
    // exists.
    void Watch(TVectorDataSet& dataSet) {
        auto note = [this](const char* text) { return [this, text](TDataSet*) { Log.push_back(text); }; };
        dataSet.BeforeOpen = note("BeforeOpen");
        dataSet.AfterOpen = note("AfterOpen");
        dataSet.BeforeClose = note("BeforeClose");
        dataSet.AfterClose = note("AfterClose");
        dataSet.BeforeInsert = note("BeforeInsert");
        dataSet.AfterInsert = note("AfterInsert");
        dataSet.BeforeEdit = note("BeforeEdit");
        dataSet.AfterEdit = note("AfterEdit");
        dataSet.BeforePost = note("BeforePost");
        dataSet.AfterPost = note("AfterPost");
        dataSet.BeforeCancel = note("BeforeCancel");
        dataSet.AfterCancel = note("AfterCancel");
        dataSet.BeforeDelete = note("BeforeDelete");
        dataSet.AfterDelete = note("AfterDelete");
        dataSet.BeforeScroll = note("BeforeScroll");
        dataSet.AfterScroll = note("AfterScroll");
        dataSet.OnNewRecord = note("OnNewRecord");
        Source.SetDataSet(&dataSet);
        Link.SetDataSource(&Source);
    }
    // Hands over the log and empties it, so each expectation covers just what happened since the
    // last call.
    std::vector<std::string> Take() { return std::exchange(Log, {}); }

    // Declared before Link, which refers to it: members are destroyed in reverse order, so the log
    // goes last.
    std::vector<std::string> Log;
    TDataSource Source{nullptr};
    TRecordingLink Link{Log};
};

TEST_F(DataSetTest, EventTranscriptOfOpenAppendPostEditCancelDeleteClose) {
    TVectorDataSet dataSet(TVectorDataSet::Numbered(2));
    Watch(dataSet);
    dataSet.Open();
    EXPECT_EQ(Take(), (std::vector<std::string>{"BeforeOpen", "link active", "AfterOpen", "AfterScroll"}));

    dataSet.Append();
    // The link hears of editing before OnNewRecord runs, and of the changed dataset only after it,
    // so values set by that handler are in place when the link redraws.
    EXPECT_EQ(Take(), (std::vector<std::string>{"BeforeInsert", "BeforeScroll", "link editing", "OnNewRecord",
                                                "link dataset changed", "AfterInsert", "AfterScroll"}));
    // Attached to a field object that exists while the dataset is open; closing removes the
    // fields, as the last check shows.
    dataSet.FieldByName("Name")->OnChange = [this](TField* f) { Log.push_back("OnChange " + f->FieldName); };
    dataSet.FieldByName("Name")->SetAsString("new");
    EXPECT_EQ(Take(), (std::vector<std::string>{"OnChange Name", "link record changed Name"}));
    EXPECT_TRUE(dataSet.Modified());

    dataSet.Post();
    EXPECT_EQ(Take(), (std::vector<std::string>{"BeforePost", "link browsing", "link dataset changed", "AfterPost"}));
    ASSERT_EQ(dataSet.Rows.size(), 3u);
    // The appended record lands after the two numbered rows, at index 2.
    EXPECT_STREQ(dataSet.Rows[2].Name, "new");
    EXPECT_EQ(dataSet.FieldByName("Name")->AsString(), "new");

    dataSet.First();
    // Throws away what First logged; the next expectation is about Edit alone.
    Take();
    dataSet.Edit();
    EXPECT_EQ(Take(), (std::vector<std::string>{"BeforeEdit", "link editing", "link record changed", "AfterEdit"}));
    dataSet.FieldByName("Name")->SetAsString("changed");
    Take();
    dataSet.Cancel();
    EXPECT_EQ(Take(),
              (std::vector<std::string>{"BeforeCancel", "link browsing", "link dataset changed", "AfterCancel"}));
    // The edit lived in the buffer alone, so Cancel brings back the stored value and Rows[0] was
    // never written.
    EXPECT_EQ(dataSet.FieldByName("Name")->AsString(), "row1");
    EXPECT_STREQ(dataSet.Rows[0].Name, "row1");

    dataSet.Delete();
    EXPECT_EQ(Take(), (std::vector<std::string>{"BeforeDelete", "BeforeScroll", "link dataset changed", "AfterDelete",
                                                "AfterScroll"}));
    ASSERT_EQ(dataSet.Rows.size(), 2u);
    // The record after the deleted one becomes current without any call to Next.
    EXPECT_EQ(dataSet.FieldByName("Name")->AsString(), "row2");

    dataSet.Close();
    EXPECT_EQ(Take(), (std::vector<std::string>{"BeforeClose", "link inactive", "AfterClose"}));
    EXPECT_EQ(dataSet.FieldCount(), 0);
}

TEST_F(DataSetTest, MissingRequiredFieldRefusesPost) {
    TVectorDataSet dataSet;
    // Has to precede Open, which builds the definitions from it.
    dataSet.NameRequired = true;
    dataSet.Open();
    dataSet.Append();
    dataSet.FieldByName("Id")->SetAsInteger(7);
    try {
        dataSet.Post();
        FAIL() << "posted without Name";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message, "Field 'Name' must have a value");
    }
    // A refused post keeps the insert going with nothing stored, so the missing value can be
    // filled in and the same record posted again.
    EXPECT_EQ(dataSet.State(), dsInsert);
    EXPECT_TRUE(dataSet.Rows.empty());
    dataSet.FieldByName("Name")->SetAsString("x");
    dataSet.Post();
    EXPECT_EQ(dataSet.Rows.size(), 1u);
}

TEST_F(DataSetTest, FieldWritesNeedAnEditState) {
    TVectorDataSet dataSet(TVectorDataSet::Numbered(1));
    dataSet.Open();
    try {
        dataSet.FieldByName("Id")->SetAsInteger(3);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message, "Dataset not in edit or insert mode");
    }
    // ReadOnly must refuse the write even in edit state; without the Edit below, the exception
    // could come from the state check instead.
    dataSet.FieldByName("Id")->ReadOnly = true;
    dataSet.Edit();
    EXPECT_THROW(dataSet.FieldByName("Id")->SetAsInteger(3), EDatabaseError);
    // Proves that validation comes before the value is stored: the handler raises unless it still
    // sees "row1", so the write of "ok" succeeds only in that order.
    dataSet.FieldByName("Name")->OnValidate = [](TField* f) {
        if (f->AsString() == "row1") return;  // still the old value while validating
        throw EDatabaseError("validated too late");
    };
    dataSet.FieldByName("Name")->SetAsString("ok");
    EXPECT_EQ(dataSet.FieldByName("Name")->AsString(), "ok");
}

TEST_F(DataSetTest, DisableControlsSilencesLinksUntilOneDataSetChange) {
    TVectorDataSet dataSet(TVectorDataSet::Numbered(5));
    // Attached by hand and not through Watch, so the log holds the link's notifications and no
    // dataset events.
    Source.SetDataSet(&dataSet);
    Link.SetDataSource(&Source);
    dataSet.Open();
    Take();
    // Disabled twice, so it takes two EnableControls calls before the link hears anything again.
    dataSet.DisableControls();
    dataSet.DisableControls();
    dataSet.Next();
    dataSet.Edit();
    dataSet.FieldByName("Name")->SetAsString("quiet");
    dataSet.Post();
    dataSet.Last();
    dataSet.EnableControls();
    EXPECT_TRUE(Take().empty());
    dataSet.EnableControls();
    // One notification stands for the move, the edit, the post and the jump to the last row
    // together.
    EXPECT_EQ(Take(), (std::vector<std::string>{"link dataset changed"}));
    EXPECT_EQ(dataSet.FieldByName("Id")->AsInteger(), 5);
}

TEST_F(DataSetTest, FiveBuffersOverTwentyRowsKeepTheActiveRecordThroughResync) {
    TVectorDataSet dataSet(TVectorDataSet::Numbered(20));
    Watch(dataSet);
    Link.SetBufferCount(5);
    dataSet.Open();
    EXPECT_EQ(dataSet.BufferCount(), 5);
    EXPECT_EQ(dataSet.RecordsInBuffers(), 5);
    // From Id 1 this reaches Id 12. The window of five slides along, so the active record ends in
    // its last slot, 4, with Ids 8 to 12 in the buffers.
    EXPECT_EQ(dataSet.MoveBy(11), 11);
    EXPECT_EQ(dataSet.FieldByName("Id")->AsInteger(), 12);
    int active = dataSet.ActiveRecord();
    EXPECT_EQ(active, 4);
    EXPECT_EQ(Link.ActiveRecord(), 4);

    // Id 10 is already in the buffers, so the active slot moves from 4 to 2 and the window stays
    // put.
    dataSet.MoveBy(-2);  // within the window
    EXPECT_EQ(dataSet.FieldByName("Id")->AsInteger(), 10);
    active = dataSet.ActiveRecord();
    EXPECT_EQ(active, 2);
    // A post re-reads the buffers around the record it wrote.
    dataSet.Edit();
    dataSet.FieldByName("Name")->SetAsString("ten");
    Take();
    dataSet.Post();
    EXPECT_EQ(Take(), (std::vector<std::string>{"BeforePost", "link browsing", "link dataset changed", "AfterPost"}));
    // The re-read keeps the record in the same slot, so a grid on the link would not jump after a
    // post.
    EXPECT_EQ(dataSet.ActiveRecord(), active);
    EXPECT_EQ(dataSet.FieldByName("Name")->AsString(), "ten");
    EXPECT_EQ(dataSet.RecordsInBuffers(), 5);
    EXPECT_EQ(Link.ActiveRecord(), active);

    // The rows around it changed behind the dataset's back: a refresh shows them, same record.
    dataSet.Rows.erase(dataSet.Rows.begin() + 8);  // Id 9
    // Id 10 has moved from index 9 to 8 and is found again by its key. It keeps slot 2, so the
    // record before it is now Id 8.
    dataSet.Refresh();
    EXPECT_EQ(dataSet.FieldByName("Id")->AsInteger(), 10);
    EXPECT_EQ(dataSet.ActiveRecord(), active);
    dataSet.Prior();
    EXPECT_EQ(dataSet.FieldByName("Id")->AsInteger(), 8);

    // Centred after a bookmark jump.
    dataSet.First();
    TBookmark first = dataSet.GetBookmark();
    dataSet.Last();
    EXPECT_EQ(dataSet.ActiveRecord(), 4);
    EXPECT_TRUE(dataSet.Eof());
    dataSet.GotoBookmark(first);
    EXPECT_EQ(dataSet.FieldByName("Id")->AsInteger(), 1);
    // Nothing precedes the first row, so it takes slot 0 although a jump otherwise centres its
    // record.
    EXPECT_EQ(dataSet.ActiveRecord(), 0);
    dataSet.Prior();
    // Prior on the first row does not move; it is the failed step that sets Bof.
    EXPECT_TRUE(dataSet.Bof());
}

TEST_F(DataSetTest, NavigationReachesBothEnds) {
    TVectorDataSet dataSet(TVectorDataSet::Numbered(3));
    dataSet.Open();
    std::vector<int64_t> ids;
    // Eof turns true when Next fails to move, not on reaching the last row, so the last row is
    // visited exactly once. The same holds backwards for Bof.
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) ids.push_back(dataSet.FieldByName("Id")->AsInteger());
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3}));
    ids.clear();
    for (dataSet.Last(); !dataSet.Bof(); dataSet.Prior()) ids.push_back(dataSet.FieldByName("Id")->AsInteger());
    EXPECT_EQ(ids, (std::vector<int64_t>{3, 2, 1}));

    TVectorDataSet empty;
    empty.Open();
    EXPECT_TRUE(empty.IsEmpty());
    // An empty dataset is at both ends at once, so neither loop above would run its body.
    EXPECT_TRUE(empty.Bof() && empty.Eof());
    EXPECT_THROW(empty.Delete(), EDatabaseError);
}

TEST(MasterDataLinkTest, MasterChangesFollowScrollsAndMasterFieldEdits) {
    TVectorDataSet master(TVectorDataSet::Numbered(3));
    TVectorDataSet detail;
    TDataSource source(nullptr);
    source.SetDataSet(&master);
    TMasterDataLink link(&detail);
    int changes = 0;
    int disables = 0;
    link.OnMasterChange = [&] { ++changes; };
    link.OnMasterDisable = [&] { ++disables; };
    link.SetDataSource(&source);
    // The field name is resolved while the master is closed, so the link reports that there is
    // nothing to follow; the Fields list is checked once the master is open.
    link.SetFieldNames("Id");
    EXPECT_EQ(disables, 1);  // nothing to follow while the master is closed
    master.Open();
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(link.Fields().size(), 1u);
    EXPECT_EQ(link.Fields()[0], master.FieldByName("Id"));
    EXPECT_EQ(link.DetailDataSet(), &detail);
    master.Next();
    EXPECT_EQ(changes, 2);
    master.Edit();
    // Taken after Edit, so the checks do not depend on whether entering edit state reports a
    // change by itself.
    int afterEdit = changes;
    master.FieldByName("Id")->SetAsInteger(9);  // no change while the master is edited
    master.FieldByName("Name")->SetAsString("x");
    EXPECT_EQ(changes, afterEdit);
    master.Post();
    // Asks for at least one more change, not an exact number, as a post may notify more than once.
    EXPECT_GT(changes, afterEdit);
    master.Close();
    EXPECT_EQ(disables, 2);
}

TEST(ParamsTest, ParseSQLReplacesMarkersOutsideQuotes) {
    struct Case {
        const char* sql;
        const char* parsed;
        std::vector<std::string> names;
    };
    // A marker in either kind of quotes stays text, a doubled colon becomes one plain colon, and a
    // quoted name after the colon may contain spaces. Each real marker turns into '?' and its name
    // is listed in order of appearance.
    const Case cases[] = {
        {"a=:p1 AND b=':x'", "a=? AND b=':x'", {"p1"}},
        {"SELECT * FROM t WHERE a=:a AND b=:b", "SELECT * FROM t WHERE a=? AND b=?", {"a", "b"}},
        {"x = \":y\" OR z=:\"my name\"", "x = \":y\" OR z=?", {"my name"}},
        {"t::int, f(:v)", "t:int, f(?)", {"v"}},
        {"a = ':'", "a = ':'", {}},
    };
    for (const Case& c : cases) {
        TParams params;
        EXPECT_EQ(params.ParseSQL(c.sql, true), c.parsed) << c.sql;
        std::vector<std::string> names;
        for (int i = 0; i < params.Count(); ++i) names.push_back(params[i].Name);
        EXPECT_EQ(names, c.names) << c.sql;
    }
}

TEST(ParamsTest, AssignValuesAndFieldAndNativeData) {
    TParams target;
    target.CreateParam(ftUnknown, "A", ptInput);
    target.CreateParam(ftUnknown, "B", ptInput);
    TParams source;
    // Matching ignores case, so "b" fills "B" and brings its type along. "c" has no partner and is
    // not added, while "A" stays unbound.
    source.CreateParam(ftUnknown, "b", ptInput).SetAsInteger(42);
    source.CreateParam(ftUnknown, "c", ptInput).SetAsString("no");
    target.AssignValues(source);
    EXPECT_FALSE(target[0].Bound);
    EXPECT_EQ(target[1].DataType, ftInteger);
    EXPECT_EQ(target.ParamByName("B").AsString(), "42");
    EXPECT_THROW(target.ParamByName("c"), EDatabaseError);

    int32_t native = 0;
    // Fatal, because GetData below writes that many bytes into a 4-byte integer.
    ASSERT_EQ(target[1].GetDataSize(), 4);
    target[1].GetData(&native);
    EXPECT_EQ(native, 42);

    TVectorDataSet dataSet(TVectorDataSet::Numbered(1));
    dataSet.Open();
    TParam param;
    param.AssignField(*dataSet.FieldByName("Name"));
    EXPECT_EQ(param.Name, "Name");
    EXPECT_EQ(param.DataType, ftString);
    EXPECT_EQ(param.AsString(), "row1");
    // One byte more than the four characters of "row1".
    EXPECT_EQ(param.GetDataSize(), 5);
}

TEST(VariantTest, AnArrayHoldsValuesButConvertsToNoScalar) {
    const Variant array = VarArrayOf({int64_t{1}, std::string("a"), Variant{}, VarArrayOf({true})});
    ASSERT_TRUE(VarIsArray(array));
    EXPECT_FALSE(VarIsNull(array));
    EXPECT_EQ(std::get<VariantArray>(array).Items.size(), 4u);
    // Arrays compare by content, nested ones included: changing the inner true to false is enough
    // to make them differ, and a one-element array does not equal its element.
    EXPECT_EQ(array, VarArrayOf({int64_t{1}, std::string("a"), Variant{}, VarArrayOf({true})}));
    EXPECT_NE(array, VarArrayOf({int64_t{1}, std::string("a"), Variant{}, VarArrayOf({false})}));
    EXPECT_NE(Variant{int64_t{1}}, VarArrayOf({int64_t{1}}));
    EXPECT_THROW(VarToStr(array), EDatabaseError);

    TVectorDataSet dataSet(TVectorDataSet::Numbered(1));
    dataSet.Open();
    dataSet.Edit();
    for (const char* name : {"Id", "Name"}) {
        SCOPED_TRACE(name);
        TField* field = dataSet.FieldByName(name);
        // Remembered so the check after the refused write can show that the old value survived,
        // for the integer field as well as the text one.
        const Variant before = field->AsVariant();
        EXPECT_THROW(field->SetAsVariant(array), EDatabaseError);
        EXPECT_EQ(field->AsVariant(), before);
    }
    dataSet.Cancel();
}

// The message of the database error `action` raised, empty when it raised none.
template <typename F>
std::string DatabaseErrorOf(F&& action) {
    // Catches database errors only; another exception passes through and fails the test. Empty
    // therefore means success, which lets a table of cases use "" for input that is accepted.
    try {
        action();
    } catch (const EDatabaseError& e) {
        return e.what();
    }
    return {};
}

TEST(VariantTest, EveryKindOfScalarConvertsToANumber) {
    struct Case {
        Variant value;
        int64_t integer;
        double real;
    } cases[] = {
        {Variant{}, 0, 0},
        {true, 1, 1},
        {false, 0, 0},
        {int64_t{-7}, -7, -7},
        {2.75, 2, 2.75},
        {-2.75, -2, -2.75},
        {std::string("-12"), -12, -12},
        {std::string("9223372036854775807"), INT64_MAX, 9223372036854775807.0},
    };
    // Fractions are cut towards zero: -2.75 gives -2, where rounding down would give -3. The
    // largest 64-bit integer shows that text is not turned into an integer by way of a double,
    // which cannot hold that value exactly.
    for (const Case& c : cases) {
        SCOPED_TRACE(VarToStr(c.value));
        EXPECT_EQ(VarToInt64(c.value), c.integer);
        EXPECT_EQ(VarToFloat(c.value), c.real);
    }
    EXPECT_EQ(VarToFloat(std::string("0.1")), 0.1);
    EXPECT_EQ(DatabaseErrorOf([] { VarToInt64(VarArrayOf({int64_t{1}})); }), "Invalid variant type conversion");
    EXPECT_EQ(DatabaseErrorOf([] { VarToFloat(VarArrayOf({1.5})); }), "Invalid variant type conversion");
}

TEST(VariantTest, NumbersAndTextConvertWhateverTheProcessLocale) {
    // With a decimal comma in force, the C library's strtod would stop at the '.' and read "2.5"
    // as 2. Machines without such a locale skip the test.
    kavori::testing::DecimalCommaLocale locale;
    if (!locale.Active()) GTEST_SKIP() << "no locale with a decimal comma available";
    TVectorDataSet dataSet(TVectorDataSet::Numbered(1));
    dataSet.Open();
    dataSet.Edit();
    TField* name = dataSet.FieldByName("Name");
    name->SetAsVariant(std::string("2.5"));
    EXPECT_EQ(name->AsFloat(), 2.5);
    dataSet.Cancel();

    TParam param;
    param.DataType = ftFloat;
    param.SetValue(std::string("2.5"));
    double native = 0;
    param.GetData(&native);
    EXPECT_EQ(native, 2.5);
    EXPECT_EQ(VarToStr(Variant(2.5)), "2.5");
}

TEST(VariantTest, TextThatIsNoNumberRaisesForFieldsAndParameters) {
    TVectorDataSet dataSet(TVectorDataSet::Numbered(1));
    dataSet.Open();
    dataSet.Edit();
    TField* id = dataSet.FieldByName("Id");
    TField* name = dataSet.FieldByName("Name");
    struct Case {
        const char* text;
        TFieldType type;  // ftFloat or ftInteger
        const char* error;
    } cases[] = {
        {"2.5", ftFloat, ""},
        {" -1.5E2 ", ftFloat, ""},
        {"abc", ftFloat, "'abc' is not a valid floating point value"},
        {"2,5", ftFloat, "'2,5' is not a valid floating point value"},
        {"1e999", ftFloat, "'1e999' is not a valid floating point value"},
        {"", ftFloat, "'' is not a valid floating point value"},
        {" 7", ftInteger, ""},
        {"-12", ftInteger, ""},
        {"12abc", ftInteger, "'12abc' is not a valid integer value"},
        {"2.5", ftInteger, "'2.5' is not a valid integer value"},
        {"99999999999999999999", ftInteger, "'99999999999999999999' is not a valid integer value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = c.text;
        TParam param;
        // Whole numbers use the 64-bit type, so both kinds of case write 8 bytes and the one
        // native variable below can receive either.
        param.DataType = c.type == ftFloat ? ftFloat : ftLargeint;
        param.SetValue(text);
        int64_t native = 0;
        EXPECT_EQ(DatabaseErrorOf([&] { param.GetData(&native); }), c.error);
        if (c.type == ftInteger) {
            // A refused value leaves the field as it was, so Id keeps the last number accepted,
            // checked after the loop.
            EXPECT_EQ(DatabaseErrorOf([&] { id->SetAsVariant(text); }), c.error);
        }
        // Name holds ten characters, so the 20-digit case is checked through the parameter and Id
        // but cannot be stored as text here.
        if (text.size() > static_cast<size_t>(name->Size)) continue;
        // Storing the text succeeds whatever it says; the error belongs to reading it back as a
        // number.
        name->SetAsVariant(text);
        if (c.type == ftFloat) {
            EXPECT_EQ(DatabaseErrorOf([&] { name->AsFloat(); }), c.error);
        } else {
            EXPECT_EQ(DatabaseErrorOf([&] { name->AsInteger(); }), c.error);
        }
    }
    // " 7" and then "-12" were accepted, and the three refused texts after them changed nothing.
    EXPECT_EQ(id->AsInteger(), -12);
    dataSet.Cancel();
}

// Logs the notifications it gets about other components, and its own loading, under the
// component's name at that moment.
class TNotified : public TComponent {
public:
    TNotified(TComponent* owner, std::vector<std::string>& log) : TComponent(owner), Log(log) {}
    std::vector<std::string>& Log;

protected:
    void Notification(TComponent* component, TOperation operation) override {
        Log.push_back(component->Name() + (operation == opInsert ? " inserted" : " removed"));
    }
    void Loaded() override { Log.push_back(Name() + " loaded"); }
};

TEST(ComponentTest, OwnerFreesOwnedAndTellsFreeNotifications) {
    std::vector<std::string> log;
    // On the heap because the test deletes it itself; the watcher outlives it on the stack.
    auto* owner = new TNotified(nullptr, log);
    owner->SetName("owner");
    TNotified watcher(nullptr, log);
    auto* child = new TComponent(nullptr);
    child->SetName("child");
    // The child is named before it is inserted, so the log line carries its name.
    owner->InsertComponent(child);
    child->FreeNotification(&watcher);
    owner->BeginLoading();
    EXPECT_TRUE(owner->IsLoading());
    owner->EndLoading();
    delete child;
    // "child removed" appears twice: once from the owner and once from the watcher, which asked to
    // be told.
    EXPECT_EQ(log, (std::vector<std::string>{"child inserted", "owner loaded", "child removed", "child removed"}));
    EXPECT_TRUE(owner->Components().empty());

    // Owned components go with their owner; a watcher hears of each.
    auto* second = new TComponent(owner);
    second->SetName("second");
    second->FreeNotification(&watcher);
    // Drops what creating "second" under the owner logged, when it had no name yet.
    log.clear();
    delete owner;
    // One line, the watcher's. The owner is already being destroyed, so its TNotified override is
    // out of reach when its components are freed.
    EXPECT_EQ(log, (std::vector<std::string>{"second removed"}));
}

}  // namespace
}  // namespace db
