// The query shapes the application's selector runs, end to end on a small project database: the
// texts as the selector builds them, the rows they give. The tables' files carry other letter
// cases than the texts use (Unit.DAT for "unit"), as a project copied from elsewhere does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sql/sql_fixture.h"
#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
namespace {

// Builds the whole project anew for each test, so the expected rows can be worked out from the
// data in SetUp alone.
class SelectorQueries : public SqlTest {
protected:
    void SetUp() override {
        SqlTest::SetUp();
        CreateSqlTable(*db, {"System", "ID INTEGER, systemName CHAR(30), CUModelNo CHAR(25)",
                             {"PRIMARY(ID)"},
                             {"1|S1|O-A", "2|S2|O-B", "3|S3|O-C"}});
        // Units 1 and 2 share the model FC1, so a join counts it twice. FCX has no entry in
        // KesMain and tests the unmatched side of a LEFT JOIN.
        CreateSqlTable(*db, {"Unit", "unit CHAR(20), ID INTEGER, system INTEGER, location CHAR(20), price FLOAT",
                             {"PRIMARY(ID)"},
                             {"FC1|1|1|Hall|100", "FC1|2|1|Hall|100", "FC2|3|1|Room|150", "FC3|4|2|Room|200",
                              "FCX|5|2|Loft|50"}});
        // FC1 appears for two countries, so a join without a country filter gives each FC1 unit
        // two rows.
        CreateSqlTable(*db, {"KesMain", "KesFCModelNo CHAR(20), Country CHAR(20), UnitSize FLOAT",
                             {},
                             {"FC1|UK|2.5", "FC2|UK|3.5", "FC3|UK|5.5", "FC1|GERMANY|2.0"}});
        // Pipe 6 belongs to system 9, which does not exist, and pipe 5 has liquid 0. Pipe 4 has no
        // gas but both suction and discharge, which makes it a triple.
        CreateSqlTable(*db, {"Pipe",
                             "ID INTEGER, system INTEGER, liquid INTEGER, gas INTEGER, suction INTEGER, "
                             "discharge INTEGER, Length FLOAT, label CHAR(10)",
                             {"PRIMARY(ID)"},
                             {"1|1|1|5|null|null|10|P1", "2|1|1|5|null|null|4.5|P2", "3|1|2|6|null|null|3|P3",
                              "4|2|3|null|8|9|6|P4", "5|2|0|null|null|null|2|P5", "6|9|1|null|null|null|1|P6"}});
        CreateSqlTable(*db, {"BranchPipe", "ID INTEGER, System INTEGER, branchKit CHAR(20), Label CHAR(10), price FLOAT",
                             {"PRIMARY(ID)"},
                             {"1|1|K1|J1|20", "2|1|K1|J2|25"}});
        CreateSqlTable(*db, {"Header", "ID INTEGER, System INTEGER, kit CHAR(20), Label CHAR(10)",
                             {"PRIMARY(ID)"},
                             {"1|2|H4|X1"}});
        CreateSqlTable(*db, {"Hr", "ID INTEGER, system INTEGER, model CHAR(20), Label CHAR(10)",
                             {"PRIMARY(ID)"},
                             {"1|2|HRB|B1"}});
        CreateSqlTable(*db, {"BranchItems", "ID INTEGER, Branch INTEGER, Ord INTEGER, isEmpty BOOLEAN",
                             {"PRIMARY(ID)"},
                             {"1|1|2|false", "2|1|1|null", "3|1|3|true"}});
        // Makes sure that the files really have these letter cases. Otherwise the lookups by
        // "unit" or "HR" would prove nothing on a file system that tells cases apart.
        for (const char* file : {"Unit.DAT", "KesMain.DAT", "BranchItems.DAT", "Hr.DAT"}) {
            ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(dir.Path) / file)) << file;
        }
    }

    // The rows of the text's result, one line each.
    std::string Run(const std::string& text) {
        // Each text gets its own statement, and the assignment destroys the previous one, so
        // nothing carries over between queries.
        statement = NewStatement();
        statement->Prepare(text);
        TDataCursor* result = nullptr;
        statement->Execute(result, 0, nullptr, nullptr, false);
        // The pointer stays null when a text gives no result, which shows up as a readable
        // mismatch and not as a crash.
        return result != nullptr ? RenderRows(*result) : "(no result)";
    }

    std::unique_ptr<sql::TQueryStatement> statement;
};

// The lines of `rows` in byte order: for results whose order the text leaves open.
std::string Sorted(const std::string& rows) {
    std::vector<std::string> lines;
    std::istringstream in(rows);
    // getline drops the line ends and the last loop puts one back after each line, so the sorted
    // text has the same form as the unsorted one. Empty input gives empty text.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The pairs and triples of one system's pipe runs.
std::string PairsText(int system) {
    // The first SELECT takes runs with gas, or with suction and no discharge; the second takes the
    // remaining ones through NOT IN. Pipe 4 (suction 8, discharge 9, no gas) lands in the second.
    // The inner query covers all systems, which does no harm because ID is unique and the outer
    // query filters by system. "Pair  " is padded to the six letters of "Triple", so both literals
    // are equally wide.
    const std::string n = std::to_string(system);
    return "SELECT liquid, gas, suction, discharge, \"Pair  \" AS TYP, Sum([Length]) AS TotLength\n"
           "FROM pipe\n"
           "WHERE\n"
           "(NOT gas IS NULL OR ((NOT suction IS NULL) AND (discharge IS NULL)))\n"
           "AND System=" + n + "\n"
           "GROUP BY liquid, gas, suction, discharge\n"
           "UNION\n"
           "SELECT liquid, gas, suction, discharge, \"Triple\" AS TYP, Sum([Length]) AS TotLength\n"
           "FROM pipe WHERE ID NOT IN\n"
           "(SELECT ID FROM pipe WHERE\n"
           "(NOT gas IS NULL OR ((NOT suction IS NULL) AND (discharge IS NULL))))\n"
           "AND System=" + n + "\n"
           "GROUP BY liquid, gas, suction, discharge";
}

// The kit list of every system: pipes, branch kits, headers and HR boxes, the branch kits
// `branchMembers` times.
std::string KitListText(int branchMembers) {
    // Casts give ItemType and details the same width in every member of the union. Members without
    // pipe sizes supply 0 for those columns, so the column counts match.
    std::string text =
        "SELECT CAST(\"Pipe\" AS CHAR(25)) AS ItemType,ID,system, CAST(\"\" AS CHAR(20)) AS details, liquid, gas, "
        "suction, discharge, Label FROM pipe\n";
    // The members are joined with UNION and not UNION ALL, so repeating this one must not change
    // the rows; it only makes the statement longer.
    for (int i = 0; i < branchMembers; ++i) {
        text += "UNION\n"
                "SELECT CAST(\"Joint\" AS CHAR(25)) AS ItemType,ID,system,CAST(branchKit AS CHAR(20)) AS details,0 AS "
                "liquid, 0 AS gas, 0 AS suction, 0 AS discharge, Label FROM branchPipe\n";
    }
    text += "UNION\n"
            "SELECT CAST(\"Header\" AS CHAR(25)) AS ItemType,ID,system,CAST(kit AS CHAR(20)) AS details,0 AS liquid, "
            "0 AS gas, 0 AS suction, 0 AS discharge, Label FROM header\n"
            "UNION\n"
            "SELECT CAST(\"HR box\" AS CHAR(25)) AS ItemType,ID,system,CAST(model AS CHAR(20)) AS details,0 AS liquid, "
            "0 AS gas, 0 AS suction, 0 AS discharge, Label FROM HR";
    return text;
}

// The count of a system's units and their summed size for one country's models.
std::string IndoorCapacityText(int system) {
    // The country test in WHERE also drops the rows the LEFT JOIN filled with NULL. For system 1
    // that leaves 2.5 + 2.5 + 3.5 = 8.5 over three units; for system 2 the FCX unit falls out and
    // 5.5 remains. Without matching rows the count is 0 and the sum NULL.
    return "SELECT Count(unit.ID) AS unitCount, Sum(kesmain.unitsize) AS systemSize FROM unit LEFT JOIN kesmain ON "
           "(unit.unit=kesmain.KesFCModelNo) WHERE Country='UK' AND system=" +
           std::to_string(system);
}

// The text has no ORDER BY, yet this order is compared exactly: the union's rows come sorted by
// their columns from the left. "HR box" precedes "Header" because R comes before e in byte order.
const std::string kKitList =
    "HR box|1|2|HRB|0|0|0|0|B1\n"
    "Header|1|2|H4|0|0|0|0|X1\n"
    "Joint|1|1|K1|0|0|0|0|J1\n"
    "Joint|2|1|K1|0|0|0|0|J2\n"
    "Pipe|1|1|null|1|5|null|null|P1\n"
    "Pipe|2|1|null|1|5|null|null|P2\n"
    "Pipe|3|1|null|2|6|null|null|P3\n"
    "Pipe|4|2|null|3|null|8|9|P4\n"
    "Pipe|5|2|null|0|null|null|null|P5\n"
    "Pipe|6|9|null|1|null|null|null|P6\n";

TEST_F(SelectorQueries, GiveTheirRows) {
    // Some rows worked out: pipes 1 and 2 share system 1 and liquid 1, giving 10 + 4.5 = 14.5, and
    // pipe 6 finds no system, so its group has NULL names and comes first. Price is not grouped,
    // and the K1 group of 20 and 25 shows 20. Unit 1 matches FC1 in both countries, hence two
    // rows. NOT over a comparison with NULL keeps the row, so item 2 is listed.
    const struct Case {
        const char* what;
        std::string text;
        std::string rows;
        bool anyOrder;  // the text orders the rows only partly, or not at all
    } cases[] = {
        {"refrigerant: GROUP BY output names over a LEFT JOIN",
         "SELECT system.CUModelNo, systemName, system.ID AS systemID, liquid AS liquidPipeSize, SUM(pipe.Length) AS "
         "totalLength FROM pipe LEFT JOIN system ON (pipe.System=system.ID) WHERE liquid>0 GROUP BY systemID, "
         "liquidPipeSize ORDER BY systemID",
         "null|null|null|1|1\n"
         "O-A|S1|1|1|14.5\n"
         "O-A|S1|1|2|3\n"
         "O-B|S2|2|3|6\n",
         false},
        {"branch kits: a column neither grouped nor aggregated",
         "SELECT Count(branchKit) AS qty,branchKit,systemName, price FROM system INNER JOIN branchPipe ON "
         "(branchPipe.System=system.ID) GROUP BY branchKit,systemName",
         "2|K1|S1|20\n", false},
        {"indoor capacity of system 1", IndoorCapacityText(1), "3|8.5\n", false},
        {"indoor capacity of system 2", IndoorCapacityText(2), "1|5.5\n", false},
        {"indoor capacity of a system without units", IndoorCapacityText(3), "0|null\n", false},
        {"pairs of system 1", PairsText(1), "1|5|null|null|Pair|14.5\n2|6|null|null|Pair|3\n", false},
        {"triples of system 2", PairsText(2), "0|null|null|null|Triple|2\n3|null|8|9|Triple|6\n", false},
        {"kit list", KitListText(1), kKitList, false},
        {"kit list with the branch kits three times", KitListText(3), kKitList, false},
        {"pipe runs by length",
         "SELECT id, gas, liquid, suction, discharge, [length] as len, label FROM pipe WHERE System=1 ORDER BY len",
         "3|6|2|null|null|3|P3\n"
         "2|5|1|null|null|4.5|P2\n"
         "1|5|1|null|null|10|P1\n",
         false},
        {"unit sizes over an INNER JOIN",
         "SELECT Unit.ID, KesMain.UnitSize FROM Unit INNER JOIN Kesmain ON KesMain.KesFCModelNo=Unit.Unit WHERE ID=1",
         "1|2\n1|2.5\n", true},
        {"NOT over a comparison with NULL",
         "SELECT * FROM branchitems WHERE NOT (isEmpty=True) AND Branch=1 ORDER BY Ord",
         "2|1|1|null\n1|1|2|False\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string rows;
        // Catching the engine's error here lets the remaining cases run; rows then stays empty and
        // the comparison below fails as well.
        const auto error = EngineErrorOf([&] { rows = Run(c.text); });
        // The streamed part is evaluated only when the check fails, which is when there is an
        // error to dereference.
        EXPECT_FALSE(error) << c.text << "\nraised " << error->ErrorCode << ": " << error->ErrorMessage;
        EXPECT_EQ(c.anyOrder ? Sorted(rows) : rows, c.rows) << c.text;
    }
}

}  // namespace
}  // namespace kavori::testing
