// The guards of WHERE and join analysis that no SQL text reaches (preparation binds and types every
// condition before the analysis sees it): each reached once through a prepared query whose trees,
// links or tables were changed by hand.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/storage/engine_error.h"

#include "tests/sql/sql_fixture.h"
#include "tests/sql/sql_plan_view.h"
#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
namespace {

class SqlWhereGuardsTest : public SqlTest {
protected:
    void SetUp() override {
        SqlTest::SetUp();
        CreateSqlTable(*db, {"a", "ID INTEGER, X INTEGER, Y INTEGER", {"PRIMARY(ID)"}, {"1|10|100", "2|20|200"}});
        CreateSqlTable(*db, {"b", "ID INTEGER, X INTEGER, Z INTEGER", {"PRIMARY(ID)"}, {"1|10|1"}});
    }
};

// The first link of the query that carries a condition.
sql::TTableJoin& ConditionLink(sql::TDataQuery& query) {
    for (const auto& table : query.SourceTables) {
        for (const auto& link : table->Links) {
            if (link->Condition != nullptr) return *link;
        }
    }
    throw std::runtime_error("no link with a condition");
}

TEST_F(SqlWhereGuardsTest, GuardsReachedThroughHandBuiltTrees) {
    struct Case {
        const char* text;  // prepared, not run
        const char* plan;  // of the prepared query, before the change
        void (*change)(sql::TDataQuery& query);
        const char* message;
    };
    const Case cases[] = {
        // Extraction meets a comparison of two tables, one of which the query does not have.
        {"SELECT * FROM a, b WHERE a.X = a.Y", "tables: a b\nlink a chain b\n",
         [](sql::TDataQuery& q) {
             q.Where->Right->TableName = "zz";
             q.ExtractJoinConditions();
         },
         "Internal join error attempting to validate table correlation names involved in join"},
        // Placement meets a condition on a table the query does not have.
        {"SELECT * FROM a, b WHERE a.X = 1", "tables: a b\nlink a chain b\n",
         [](sql::TDataQuery& q) {
             q.Where->Left->TableName = "zz";
             q.PlaceWhereConditions(0);
         },
         "Table correlation name 'zz' referenced in WHERE clause is not defined in the FROM clause"},
        // Placement meets a comparison of two tables that extraction would have made a link.
        {"SELECT * FROM a, b WHERE a.X = a.Y", "tables: a b\nlink a chain b\n",
         [](sql::TDataQuery& q) {
             q.Where->Right->TableName = "b";
             q.PlaceWhereConditions(1);
         },
         "Internal table filter error"},
        // The row WHERE tree holds a number.
        {"SELECT a.X + b.Z FROM a, b WHERE a.X = 1 OR b.Z = 2",
         "tables: a b\nlink a chain b\nrow where: ((a.X = 1) OR (b.Z = 2))\n",
         [](sql::TDataQuery& q) {
             q.RowWhere = std::move(q.SelectList.front()->Expression);
             q.CheckRowWhere();
         },
         "WHERE or JOIN clause must be a boolean expression"},
        // A link's condition is a number.
        {"SELECT a.X + b.Z FROM a, b WHERE a.X = b.X", "tables: a b\nlink a inner b: (a.X = b.X)\n",
         [](sql::TDataQuery& q) {
             ConditionLink(q).Condition = std::move(q.SelectList.front()->Expression);
             q.CheckJoinConditions();
         },
         "WHERE or JOIN clause must be a boolean expression"},
        // The join order moves a table that is not the query's.
        {"SELECT * FROM a, b WHERE a.X = b.X", "tables: a b\nlink a inner b: (a.X = b.X)\n",
         [](sql::TDataQuery& q) {
             const auto stranger = q.NewSourceTable();
             q.MoveSourceTable(static_cast<sql::TSourceTable*>(stranger.get()), q.SourceTables.back().get(), true);
         },
         "Internal join optimization error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto statement = NewStatement();
        statement->Prepare(c.text);
        sql::TDataQuery& query = *statement->MasterQuery;
        ASSERT_EQ(DumpPlan(query), c.plan);
        const auto error = EngineErrorOf([&] { c.change(query); });
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->ErrorCode, KAVORI_SQLPARSE);
        EXPECT_EQ(error->ErrorMessage, c.message);
    }
}

}  // namespace
}  // namespace kavori::testing
