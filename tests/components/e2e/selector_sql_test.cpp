// The selector's SQL through the query component on its Data folder: every text it builds runs
// and gives the rows the Data folder holds; parameters, a dataset filter on a sorted result, and a
// row written through one session read by the next query of the other.
#include <algorithm>

#include "components/e2e/selector_data.h"
#include "components/e2e/selector_texts.h"
#include "engine/components/query.h"
#include "engine/storage/utilities.h"

namespace kavori::testing {
namespace {

class SelectorSqlTest : public SelectorDataTest {
protected:
    // A query of the session on the Data folder whose SQL is `lines`, as the selector adds them.
    std::unique_ptr<TKAVORIQuery> QueryOn(const std::vector<std::string>& lines, const std::string& session) {
        auto query = std::make_unique<TKAVORIQuery>(nullptr);
        if (!session.empty()) query->SetSessionName(session);
        query->SetDatabaseName(Dir.Path);
        db::TStringList sql;
        for (const std::string& line : lines) sql.Add(line);
        query->SetSQL(sql.Text());
        return query;
    }

    // The rows from the current one to the end, as the columns' values joined with ',' ("-" for
    // NULL).
    static std::vector<std::string> Render(TKAVORIQuery& query, const std::string& columns) {
        std::vector<std::string> names;
        for (size_t start = 0; start <= columns.size();) {
            const size_t end = std::min(columns.find(',', start), columns.size());
            names.push_back(columns.substr(start, end - start));
            start = end + 1;
        }
        std::vector<std::string> rows;
        for (; !query.Eof(); query.Next()) {
            std::string row;
            for (size_t i = 0; i < names.size(); ++i) {
                const db::TField* field = query.FieldByName(names[i]);
                row += (i > 0 ? "," : "") + (field->IsNull() ? std::string("-") : field->AsString());
            }
            rows.push_back(row);
        }
        return rows;
    }

    // Runs the step as the selector does: a SELECT is opened (with its filter), anything else
    // executed.
    void RunStep(const TTextStep& step, const std::string& session) {
        auto query = QueryOn(step.Lines, session);
        if (AnsiUpperCase(step.Lines.front().substr(0, 6)) != "SELECT") {
            query->ExecSQL();
            EXPECT_FALSE(query->Active());
            EXPECT_EQ(query->RowsAffected(), step.Count);
            return;
        }
        if (!step.Filter.empty()) {
            query->SetFilterText(step.Filter);
            query->SetFiltered(true);
        }
        query->Open();
        if (step.Columns.empty()) {
            int count = 0;
            for (; !query->Eof(); query->Next()) ++count;
            EXPECT_EQ(count, step.Count);
            return;
        }
        std::vector<std::string> rows = Render(*query, step.Columns);
        std::vector<std::string> want = step.Rows;
        if (step.AnyOrder) {
            std::sort(rows.begin(), rows.end());
            std::sort(want.begin(), want.end());
        }
        EXPECT_EQ(rows, want);
    }
};

class SelectorTextTest : public SelectorSqlTest, public ::testing::WithParamInterface<TSelectorText> {};

TEST_P(SelectorTextTest, RunsAndGivesTheDataFoldersRows) {
    const TSelectorText& text = GetParam();
    for (const TTextStep& step : text.Steps) {
        std::string joined;
        for (const std::string& line : step.Lines) joined += line + "\n";
        SCOPED_TRACE(joined + (step.Filter.empty() ? "" : "filtered " + step.Filter));
        ASSERT_NO_FATAL_FAILURE(RunStep(step, text.DefaultSession ? std::string() : "kesSession"));
    }
}

INSTANTIATE_TEST_SUITE_P(Selector, SelectorTextTest, ::testing::ValuesIn(SelectorTexts()),
                         [](const ::testing::TestParamInfo<TSelectorText>& info) { return info.param.Use; });

TEST_F(SelectorSqlTest, ParametersSelectTheUnitsOfASystemAndLocation) {
    struct Case {
        int64_t system;
        std::string location;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {1, "Hall", {"1", "2"}},
        {1, "Room", {"3"}},
        {2, "Room", {"4"}},
        {2, "Hall", {}},
    };
    auto query = QueryOn({"SELECT * FROM unit WHERE system=:s AND location=:l"}, "kesSession");
    ASSERT_EQ(query->Params().Count(), 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.system) + " " + c.location);
        query->ParamByName("s").SetAsInteger(c.system);
        query->ParamByName("l").SetAsString(c.location);
        query->Open();
        EXPECT_EQ(Render(*query, "ID"), c.ids);
        query->Close();
    }
}

TEST_F(SelectorSqlTest, AFilterOnASortedResultKeepsItsOrder) {
    auto query = QueryOn({"SELECT * FROM unit ORDER BY location"}, "kesSession");
    query->Open();
    EXPECT_EQ(Render(*query, "location"), (std::vector<std::string>{"Hall", "Hall", "Room", "Room"}));
    query->SetFilterText("system=2");
    query->SetFiltered(true);
    query->First();
    EXPECT_EQ(Render(*query, "ID,location"), (std::vector<std::string>{"4,Room"}));
    query->SetFilterText("system=1");
    query->First();
    EXPECT_EQ(Render(*query, "ID,location"), (std::vector<std::string>{"1,Hall", "2,Hall", "3,Room"}));
}

TEST_F(SelectorSqlTest, ARowPostedThroughDefaultIsInTheNextKesSessionQuery) {
    const std::vector<std::string> text = {"SELECT * FROM unit WHERE system=2"};
    auto before = QueryOn(text, "kesSession");
    before->Open();
    EXPECT_EQ(Render(*before, "ID"), (std::vector<std::string>{"4"}));
    // The default session's component reaches the folder through a database of its own.
    auto unit = TableOn("unit");
    unit->Open();
    ASSERT_NE(unit->Database()->Session(), Kes);
    AppendRow(*unit, {{"unit", std::string("QH-32KR")}, {"system", int64_t{2}}, {"location", std::string("Office")}});
    auto after = QueryOn(text, "kesSession");
    after->Open();
    EXPECT_EQ(Render(*after, "ID,location"), (std::vector<std::string>{"4,Room", "5,Office"}));
    // The open result was read before the row came.
    before->First();
    EXPECT_EQ(Render(*before, "ID"), (std::vector<std::string>{"4"}));
}

}  // namespace
}  // namespace kavori::testing
