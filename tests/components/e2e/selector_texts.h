// The SQL texts the selector runs, each built as the selector builds it (its lines in order, the
// ids, country and names it puts in taken from the Data folder's rows), with what each gives on
// those rows: the rows of the named columns, or only how many rows it returns or changes.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kavori::testing {

// One statement with the outcome expected of it. RunStep looks at the first six characters of the
// first line: SELECT in either case is opened, anything else goes to ExecSQL. Lines must therefore
// hold at least one line, and a query must start with that word, without a leading space. A
// statement may be spread over several lines, as in "WHERE", "ID=1", "OR ID=4", because the query
// receives them joined by line breaks. Filter is read only for a SELECT. The helpers below fill
// the members by position, so a reordered or inserted member must be matched there.
struct TTextStep {
    // The query's SQL lines.
    std::vector<std::string> Lines;
    // Rows returned (a SELECT) or rows affected (any other statement).
    int Count = 0;
    // The dataset filter the selector sets on the result; empty: none.
    std::string Filter;
    // When set, the result's rows as these columns' values joined with ',' ("-" for NULL).
    std::string Columns;
    // One string per expected row, with the values in the order of Columns. Both sides are
    // compared as plain text: a unit with a NULL systemtype is "1,QH-25KR,-", and a size of 4 is
    // "4", not "4.0". Columns is split at each comma without trimming, so "ID, Name" would look
    // for a field whose name starts with a space. When Columns is empty this list is not looked at
    // and Count decides; when it is set, Count is not checked for a SELECT.
    std::vector<std::string> Rows;
    // The rows come in no defined order: compared sorted.
    bool AnyOrder = false;
};

// One use of the selector, run as one test. The steps share a Data folder, so a change made by one
// step is there for the next: ResetSystemStructure deletes 3 and then 1 of the 4 branchItems rows,
// and its last SELECT expects 0. The numbers of the first step assume the folder as it was made,
// whatever other tests delete. Use must also be unique in the list, since the test framework
// refuses two parameters of the same name.
struct TSelectorText {
    // What the selector uses the texts for (letters, digits and '_' only: it names the test).
    std::string Use;
    // Run from first to last, each through a new query component on the same session name. A
    // mismatch in one step is recorded and the following steps still run, so one statement that
    // changes the wrong number of rows can make later steps fail too; look at the first failure.
    // Only a fatal failure ends the list early.
    std::vector<TTextStep> Steps;
    // Run on the default session instead of the main window's "kesSession".
    bool DefaultSession = false;
};

// Test names show the use, not the bytes.
inline void PrintTo(const TSelectorText& text, std::ostream* os) { *os << text.Use; }

// Rows of the named columns; their count is the step's count.
inline TTextStep Rows(std::vector<std::string> lines, std::string columns, std::vector<std::string> rows,
                      std::string filter = {}, bool anyOrder = false) {
    // Taken while rows still holds its strings; the return statement moves them away, and a vector
    // that has been moved from has no size to rely on.
    const int count = static_cast<int>(rows.size());
    // The values go in by position and must follow the member order of TTextStep: Lines, Count,
    // Filter, Columns, Rows, AnyOrder. Filter comes before Columns here although it is a later
    // parameter of this function.
    return {std::move(lines), count, std::move(filter), std::move(columns), std::move(rows), anyOrder};
}
// For statements where only a number matters. For a DELETE or UPDATE it is the affected rows, as
// in 4 for "DELETE FROM unit". For a SELECT, RunStep walks the open result to its end and counts,
// so with a filter only the rows that pass are counted. A statement that matches nothing is
// written with 0 and still proves that the text is accepted.
inline TTextStep Count(std::vector<std::string> lines, int count, std::string filter = {}) {
    // The empty Columns is what makes RunStep count the rows instead of comparing their values.
    return {std::move(lines), count, std::move(filter), {}, {}, false};
}

// The printout's and kit list's union of pipes and kits: `pipes` is the pipe block, `kits` adds
// the branch kit, header kit and HR box blocks, `mainSub` the main-to-sub pipe of an outdoor unit
// of two modules, `moduleKit` the joint kit of a multi-module outdoor unit with the label
// `moduleLabel`.
inline std::vector<std::string> PipeAndKitLines(bool pipes, bool kits, bool mainSub, bool moduleKit,
                                                const std::string& moduleLabel = {}) {
    // Each block is a complete SELECT on a line of its own. The blocks are joined by UNION, which
    // pairs columns by position, so every block gives the same nine in the same order: ItemType,
    // ID, system, details, liquid, gas, suction, discharge, Label. A column added to one block has
    // to be added to all five, with a constant where the table has no such value. The order of the
    // blocks below is the order in the text.
    std::vector<std::string> lines;
    // Puts UNION between blocks and nowhere else, whichever flags are set. With pipes and mainSub
    // the result is three lines: the pipe SELECT, UNION, the system SELECT. With mainSub alone it
    // is just one line.
    const auto add = [&](const std::string& line) {
        // No UNION goes before the first block. Besides being invalid SQL, it would stop the text
        // from starting with SELECT, and RunStep would execute it instead of opening it.
        if (!lines.empty()) lines.push_back("UNION");
        lines.push_back(line);
    };
    // The casts give ItemType 25 and details 20 characters, the same widths as in the other
    // blocks, although the literals differ in length. The text itself has no condition on the
    // system: it reads the pipes of all systems, and the step picks one with a dataset filter such
    // as "system=1" on the finished union. That is why every block must supply a column named
    // system.
    if (pipes)
        add("SELECT CAST(\"Pipes\" AS CHAR(25)) AS ItemType,ID,system, CAST(\"\" AS CHAR(20)) AS details, liquid, "
            "gas, suction, discharge, Label FROM pipe");
    // These three go in together, each from its own table. On the Data folder only HR has a row,
    // so with the filter "system=2" the union of the three gives the single row "HR Boxes,1,2",
    // and with "system=1" it would give none.
    if (kits) {
        // The name of the kit is in a different column of each table: branchKit here, kit in
        // header and model in HR. All are cast to the same width and named details. The four zeros
        // stand in the places of the pipe block's sizes.
        add("SELECT CAST(\"Branch Kits\" AS CHAR(25)) AS ItemType,ID,system,CAST(branchKit AS CHAR(20)) AS "
            "details,0 AS liquid, 0 AS gas, 0 AS suction, 0 AS discharge, Label FROM branchPipe");
        add("SELECT CAST(\"Header Kits\" AS CHAR(25)) AS ItemType,ID,system,CAST(kit AS CHAR(20)) AS details,0 AS "
            "liquid, 0 AS gas, 0 AS suction, 0 AS discharge, Label FROM header");
        // The model of HR box 1 is NULL, and the cast leaves it NULL: PipeworkPrintoutKey expects
        // "HR Boxes,1,2,-,-", with a dash for details and another for Label.
        add("SELECT CAST(\"HR Boxes\" AS CHAR(25)) AS ItemType,ID,system,CAST(model AS CHAR(20)) AS details,0 AS "
            "liquid, 0 AS gas, 0 AS suction, 0 AS discharge, Label FROM HR");
    }
    // Reads the system table, so it gives one row per system and uses the system's ID both as ID
    // and as system. Systems 1 and 2 give two rows, of which the filter "system=1" keeps "Main-Sub
    // Pipe,1,1". The SQL does not test how many modules the outdoor unit has; the caller decides
    // that through the flag.
    if (mainSub)
        add("SELECT CAST(\"Main-Sub Pipe\" AS CHAR(25)) AS ItemType,ID,ID AS system, CAST(\"\" AS CHAR(20)) AS "
            "details, mainSubLiquid AS liquid, mainSubGas AS gas, 0 AS suction, 0 AS discharge, \"\" AS Label FROM "
            "system");
    // Also one row per system, under the same ItemType as the branchPipe block, so that both kinds
    // are listed as branch kits. Its ID is the system's and may equal the ID of a branchPipe row.
    // moduleLabel is put between double quotes as it stands, so it has to be text without a double
    // quote. With "9999" and the filter "system=2" the row is "Branch Kits,2,2,QI-32DX1DZ,9999".
    if (moduleKit)
        add("SELECT CAST(\"Branch Kits\" AS CHAR(25)) AS ItemType,ID,ID AS system, CAST(\"QI-32DX1DZ\" AS CHAR(20)) "
            "AS details, 0 AS liquid, 0 AS gas, 0 AS suction, 0 AS discharge, \"" +
            moduleLabel + "\" AS Label FROM system");
    // With all four flags false there are no lines at all, and RunStep reads the first one, so a
    // caller sets at least one flag.
    return lines;
}

// The pipe totals of one system by size ("gas", "liquid", "suction", "discharge").
inline std::vector<std::string> DiameterLines(const std::string& size, int system) {
    // size is a column name of pipe and is put in three times: as the selected pipeSize and in
    // both conditions, which drop pipes where that size is NULL or zero. The third line continues
    // the WHERE of the second, so their order matters. With no pipes the GROUP BY leaves no
    // groups, hence the expected 0 rows; an aggregate without GROUP BY still gives one row, as
    // GetHRCount shows with "0" for system 1.
    return {"SELECT  " + size + " AS pipeSize, \"Diameter\" AS TYP, Sum([Length]) AS TotLength FROM pipe",
            "WHERE (NOT " + size + " IS NULL) AND (" + size + ">0)", "AND System=" + std::to_string(system),
            "GROUP BY pipeSize"};
}

// The pipe length of each system per liquid size. moduleLine is a further condition that leaves
// out pipes by their label; it has to begin with AND, as in AND Label<>"1" AND Label<>"2", because
// it is appended to an existing WHERE.
inline std::vector<std::string> RefrigerantLines(const std::string& moduleLine) {
    // The LEFT JOIN starts from pipe, so a pipe whose System matches no system is kept, with NULL
    // for the system's columns. The test liquid>0 also drops pipes whose liquid size is NULL,
    // since a comparison with NULL is not true.
    std::vector<std::string> lines = {
        "SELECT system.CUModelNo, systemName, system.ID AS systemID, liquid AS liquidPipeSize, SUM(pipe.Length) AS "
        "totalLength",
        "FROM pipe LEFT JOIN system ON (pipe.System=system.ID)", "WHERE liquid>0"};
    // Must come directly after the WHERE line and before GROUP BY, where a condition is no longer
    // allowed. Without a module line the text goes straight on to the grouping.
    if (!moduleLine.empty()) lines.push_back(moduleLine);
    // Both names are aliases from the SELECT list. A system with pipes of two liquid sizes gives
    // two rows, each with its own total.
    lines.push_back("GROUP BY systemID, liquidPipeSize");
    // Sorts by system only, so the sizes within one system come in no defined order. A step that
    // compared such rows by value would need AnyOrder.
    lines.push_back("ORDER BY systemID");
    return lines;
}

// Every text, on the Data folder as SelectorDataTest makes it: systems 1 and 2; units 1-3 of
// system 1 and 4 of system 2; the root branch 1 of system 1 holding units 1 and 2 and branch 2,
// which holds unit 3; HR box 1 of system 2; no pipes, joints, headers or wiring.
inline const std::vector<TSelectorText>& SelectorTexts() {
    // The expected values follow from the rows of the Data folder, so a changed row there can
    // affect many entries. IndoorCapacity adds units 1 and 2 at 2.5 and unit 3 at 3.2 to 8.2.
    // UpdateRefrigerantSelection has no country condition and gets units 1 and 2 twice, while
    // MoveUnit with Country='UK' gets every unit once. In RebuildStructureTree, item 3 is a
    // branch, yet it shows "QH-25KR": the join looks only at ItemID 2, which is also the ID of a
    // unit.
    static const std::vector<TSelectorText> texts = {
        // ---- Products, texts and parts ----
        {"IndoorProducts",
         {Rows({"SELECT * FROM kesmain WHERE Country='UK' AND KesFCModelNo<>\"\" ORDER BY Category, UnitSize"},
               "KesFCModelNo", {"QH-25KR", "QH-32KR", "QH-40WR"})}},
        {"OutdoorProducts",
         {Rows({"SELECT * FROM kesmain WHERE Country='UK' AND KesCUModelNo<>\"\" ORDER BY UnitSize"}, "KesCUModelNo",
               {"O-8RE3", "O-10RV3"})}},
        {"PickList",
         {Rows({"SELECT * FROM translate WHERE FormName='frmSettings'", "AND ItemType='TdxDBPickedit'",
                "AND ItemName='cmbProjectType'", "AND country='UK'", "ORDER BY ReplaceText"},
               "ReplaceText", {"Enquiry", "Proposal"})}},
        {"TranslateMainForm", {Count({"SELECT * FROM translate WHERE country='UK' AND FormName='frmSettings'"}, 2)},
         true},
        {"AccessoryParts",
         {Rows({"SELECT ID,Desc,Model,Category,Price,Country,userPart FROM parts", "UNION",
                "SELECT ID,Desc,Model,Category,Price,Country,userPart FROM userParts"},
               "ID,Desc,userPart", {"1,Own,True", "1,Panel,False"}, "Country = 'UK'", true)}},
        {"AccessoryCategories", {Count({"SELECT DISTINCT Category FROM userParts ORDER BY Category"}, 1)}},

        // ---- Systems and units ----
        {"IsSystemNameFree", {Count({"SELECT * FROM system WHERE systemName='System 1'"}, 1)}},
        {"IsWiringSystemNameFree", {Count({"SELECT * FROM wiringSystem WHERE wiringSystemName='Wiring 1'"}, 0)}},
        {"AddUnitStructure",
         {Count({"SELECT * FROM branch WHERE System=1"}, 2),
          Rows({"SELECT * FROM branch WHERE system=1 AND ((parentBranch IS NULL) OR (parentBranch=0))"}, "ID,Name",
               {"1,Root"})}},
        {"ResetSystemStructure",
         {Rows({"SELECT ID FROM branch WHERE system=1"}, "ID", {"1", "2"}),
          Count({"DELETE FROM branchItems WHERE branch=1"}, 3), Count({"DELETE FROM branchItems WHERE branch=2"}, 1),
          Count({"DELETE FROM branch WHERE system=1"}, 2), Count({"DELETE FROM branchPipe WHERE system=1"}, 0),
          Count({"DELETE FROM HR WHERE system=1"}, 0), Count({"DELETE FROM header WHERE system=1"}, 0),
          Count({"DELETE FROM pipe WHERE system=1"}, 0), Count({"SELECT * FROM branchItems"}, 0)}},
        {"DeleteUnit",
         {Count({"DELETE FROM branchItems WHERE itemtype=1 AND itemID=1"}, 1),
          Rows({"SELECT * FROM branchItems"}, "ID", {"2", "3", "4"})}},
        {"UpdateRefrigerantSelection",
         {Rows({"SELECT unit.*, kesmain.systemtype FROM Unit INNER JOIN KesMain", "ON KesMain.KesFCModelNo = unit.unit",
                "WHERE System=1"},
               "ID,unit,systemtype", {"1,QH-25KR,-", "1,QH-25KR,-", "2,QH-25KR,-", "2,QH-25KR,-", "3,QH-32KR,-"}, {},
               true)}},
        {"NewProject",
         {Count({"DELETE FROM unit"}, 4), Count({"DELETE FROM pipe"}, 0), Count({"DELETE FROM branchpipe"}, 0)}},

        // ---- Project summary ----
        {"SummaryUnits",
         {Rows({"SELECT Count(unit) AS qty,unit,location,systemName,price FROM system INNER JOIN unit ON "
                "(unit.system=system.id)  GROUP BY unit,location,systemName,price"},
               "qty,unit,location,systemName,price",
               {"2,QH-25KR,Hall,System 1,100", "1,QH-32KR,Room,System 1,150", "1,QH-40WR,Room,System 2,200"})}},
        {"SummaryOutdoorUnits", {Count({"SELECT * FROM system"}, 2)}},
        {"SummaryBranchKits",
         {Count({"SELECT Count(branchKit) AS qty,branchKit,systemName, price FROM system INNER JOIN branchPipe ON "
                 "(branchPipe.System=system.ID) GROUP BY branchKit,systemName"},
                0)}},
        {"SummaryHeaderKits",
         {Count({"SELECT Count(Kit) AS qty,Kit,systemName,price FROM system INNER JOIN header ON "
                 "(header.System=system.ID) GROUP BY Kit,systemName,price"},
                0)}},
        {"SummaryHRBoxes",
         {Rows({"SELECT Count(model) AS qty,model,systemName, price FROM system INNER JOIN HR ON "
                "(HR.System=system.ID) GROUP BY model,systemName"},
               "qty,model,systemName", {"0,-,System 2"})}},
        {"GetHRCount",
         {Rows({"SELECT COUNT(ID) AS HRCount FROM HR WHERE System=1"}, "HRCount", {"0"}),
          Rows({"SELECT COUNT(ID) AS HRCount FROM HR WHERE System=2"}, "HRCount", {"1"})}},

        // ---- Refrigerant charge ----
        {"RefrigerantCharge", {Count(RefrigerantLines(""), 0)}},
        {"RefrigerantChargeTwoModules", {Count(RefrigerantLines("AND Label<>\"1\" AND Label<>\"2\""), 0)}},
        {"RefrigerantChargeThreeModules",
         {Count(RefrigerantLines("AND Label<>\"1\" AND Label<>\"2\" AND Label<>\"3\" AND Label<>\"4\""), 0)}},

        // ---- Structure model ----
        {"GetItemUnitSize",
         {Rows({"SELECT * FROM branchItems WHERE ID=1"}, "ItemID", {"1"}),
          Rows({"SELECT * FROM unit INNER JOIN kesmain ON (unit.unit=kesmain.KesFCModelNo) WHERE country ='UK' AND "
                "unit.ID=1"},
               "unitSize", {"2.5"})}},
        {"GetItemOrd", {Rows({"SELECT * FROM branchItems WHERE ID =3"}, "Ord", {"3"})}},
        {"GetRootBranchID",
         {Rows({"SELECT * FROM branch WHERE system=1 AND ((parentBranch IS NULL) OR (parentBranch=0))"}, "ID", {"1"}),
          Count({"SELECT * FROM branch WHERE system=2 AND ((parentBranch IS NULL) OR (parentBranch=0))"}, 0)}},
        {"RenumberOrd",
         {Rows({"SELECT * FROM branchitems WHERE branch=1 ORDER BY Ord"}, "ID", {"1", "2", "3"}),
          Count({"SELECT * FROM branchitems WHERE HR=1 ORDER BY Ord"}, 0),
          Count({"SELECT * FROM branchitems WHERE header=1 AND headerSubPipeID=1 ORDER BY Ord"}, 0),
          Count({"SELECT * FROM System WHERE wiringSystem=1 ORDER BY wiringSystemOrd"}, 0)}},
        {"ShiftOrd",
         {Rows({"SELECT * FROM branchitems WHERE branch=1 AND Ord>=2 ORDER BY Ord"}, "ID", {"2", "3"}),
          Count({"SELECT * FROM branchitems WHERE hr=1 AND Ord>=2 ORDER BY Ord"}, 0),
          Count({"SELECT * FROM branchitems WHERE header=1 AND headerSubPipeID=1 AND Ord>=2 ORDER BY Ord"}, 0)}},

        // ---- Structure tree ----
        {"RebuildStructureTree",
         {Rows({"SELECT ID FROM branch WHERE system=1 AND ((parentBranch IS NULL) OR (parentBranch=0))"}, "ID", {"1"}),
          Rows({"SELECT ID, [Name] FROM branch WHERE ID=1"}, "ID,Name", {"1,Root"}),
          Count({"SELECT [Name], ID FROM HR WHERE ID=1"}, 1),
          Rows({"SELECT Ord, branchitems.ID,branchitems.ItemID, branchitems.ItemType, unit.unit FROM branchitems LEFT "
                "JOIN unit ON (branchitems.itemid=unit.id) WHERE branch=1 ORDER BY Ord"},
               "Ord,ID,ItemID,ItemType,unit", {"1,1,1,1,QH-25KR", "2,2,2,1,QH-25KR", "3,3,2,2,QH-25KR"}),
          Count({"SELECT Ord, branchitems.ItemType,branchitems.ItemID, branchitems.ID, unit.unit FROM branchitems LEFT "
                 "JOIN unit ON (branchitems.itemid=unit.id) WHERE HR=1 ORDER BY Ord"},
                0),
          Count({"SELECT headerSize, ID FROM header WHERE ID=1"}, 0),
          Count({"SELECT Ord, branchitems.ItemType, branchitems.ItemID, branchitems.ID, unit.unit FROM branchitems "
                 "LEFT JOIN unit ON (branchitems.itemid=unit.id) WHERE header=1 AND headerSubPipeID=1 ORDER BY Ord"},
                0)}},

        // ---- Moving units ----
        {"MoveUnit",
         {Rows({"SELECT unitSize, unit.ID AS unitID FROM unit INNER JOIN kesmain ON "
                "(unit.unit=kesmain.KesFCModelNo) WHERE Country='UK'"},
               "unitID,unitSize", {"1,2.5", "2,2.5", "3,3.2", "4,4"}, {}, true),
          Count({"SELECT * FROM branchItems"}, 4),
          Rows({"SELECT Unit.*, KesMain.UnitSize FROM Unit INNER JOIN Kesmain", "ON KesMain.KesFCModelNo=Unit.Unit",
                "WHERE ID=3"},
               "ID,UnitSize", {"3,3.2"}),
          Count({"SELECT * FROM branchItems WHERE header=1 AND headerSubPipeID=1"}, 0),
          Count({"SELECT * FROM header WHERE id=1"}, 0)}},
        {"CanDrop",
         {Count({"SELECT * FROM branchItems WHERE HR=1"}, 0),
          Count({"SELECT * FROM branchItems WHERE ItemType=3 AND ItemID=1"}, 0),
          Count({"SELECT * FROM branchItems WHERE Header=1 AND HeaderSubPipeID=1"}, 0),
          Count({"SELECT * FROM BranchItems WHERE HR=1"}, 0)}},

        // ---- Inserting and ordering ----
        {"InsertAtUnit", {Rows({"SELECT * FROM branchitems WHERE ID=2"}, "Ord,Branch", {"2,1"})}},
        {"MoveItemUpOrDown",
         {Count({"SELECT * FROM branchItems WHERE Ord<2 AND hr=1 ORDER BY Ord DESC"}, 0),
          Count({"SELECT * FROM branchItems WHERE Ord>2 AND hr=1 ORDER BY Ord"}, 0),
          Count({"SELECT * FROM branchItems WHERE Ord<2 AND header=1 AND HeaderSubPipeID=1 ORDER BY Ord DESC"}, 0),
          Rows({"SELECT * FROM branchItems WHERE Ord<3 AND branch=1 ORDER BY Ord DESC"}, "ID", {"2", "1"}),
          Rows({"SELECT * FROM branchItems WHERE Ord>1 AND branch=1 ORDER BY Ord"}, "ID", {"2", "3"})}},

        // ---- Deleting structure items ----
        {"DeleteStructureUnit",
         {Rows({"SELECT * FROM branchItems WHERE ID=4"}, "ItemID", {"3"}), Count({"DELETE FROM unit WHERE ID=3"}, 1),
          Count({"DELETE FROM branchItems WHERE ID=4"}, 1), Count({"SELECT * FROM unit WHERE system=1"}, 2)}},
        {"DeleteBranch",
         {Count({"SELECT * FROM branch WHERE ID=2"}, 1),
          Rows({"SELECT * FROM branchItems WHERE ItemType=2 AND ItemID=2"}, "ID,Branch", {"3,1"}),
          Count({"DELETE FROM branch WHERE ID =2"}, 1), Rows({"SELECT * FROM branchItems WHERE branch=2"}, "ID", {"4"}),
          Count({"DELETE FROM branchItems WHERE ItemType=2 AND ItemID=2"}, 1)}},
        {"DeleteHRBox",
         {Count({"SELECT * FROM HR WHERE ID=1"}, 1), Count({"SELECT * FROM branchItems WHERE ItemType=3 AND ItemID=1"}, 0),
          Count({"DELETE FROM HR WHERE ID =1"}, 1), Count({"SELECT * FROM branchItems WHERE hr=1"}, 0),
          Count({"DELETE FROM branchItems WHERE ItemType=3 AND ItemID=1"}, 0)}},
        {"DeleteHeader",
         {Count({"SELECT * FROM header WHERE ID=1"}, 0), Count({"SELECT * FROM branchItems WHERE ItemType=4 AND ItemID=1"}, 0),
          Count({"DELETE FROM header WHERE ID =1"}, 0), Count({"SELECT * FROM branchItems WHERE header=1"}, 0),
          Count({"DELETE FROM branchItems WHERE ItemType=4 AND ItemID=1"}, 0)}},

        // ---- Pipe rows ----
        {"MarkEmptyItems",
         {Count({"UPDATE branchItems SET isEmpty=False"}, 4),
          Count({"UPDATE branchItems SET isEmpty=True WHERE", "ID=1", "OR ID=4"}, 2),
          Rows({"SELECT ID FROM branchItems WHERE isEmpty=True"}, "ID", {"1", "4"}, {}, true)}},
        {"GeneratePipeRows",
         {Count({"UPDATE branchItems SET isEmpty=False"}, 4), Count({"DELETE FROM pipe WHERE system=1"}, 0),
          Count({"DELETE FROM branchPipe WHERE system=1"}, 0),
          Rows({"SELECT * FROM branch WHERE system=1 AND ((parentBranch IS NULL) OR (parentBranch=0))"}, "ID", {"1"}),
          Rows({"SELECT * FROM branchItems WHERE NOT (isEmpty=True) AND Branch=1 ORDER BY Ord"}, "ID", {"1", "2", "3"}),
          Count({"SELECT * FROM branchItems WHERE NOT (isEmpty=True) AND HR=1 ORDER BY Ord"}, 0),
          Count({"SELECT * FROM branchItems WHERE NOT (isEmpty=True) AND Header=1 AND headerSubPipeID=1 ORDER BY Ord"},
                0),
          Rows({"SELECT * FROM branchItems WHERE ID=3"}, "ItemID", {"2"}),
          Count({"SELECT * FROM branchItems WHERE NOT (isEmpty=True) AND Header=1 AND headerSubPipeID=1"}, 0),
          Count({"SELECT * FROM pipe WHERE system=1 ORDER BY ID"}, 0)}},

        // ---- Kits, limits and the outdoor candidates ----
        {"UnitSizes",
         {Rows({"SELECT unit.id,unit.unit,kesmain.unitsize FROM unit LEFT JOIN kesmain ON "
                "unit.unit=kesmain.kesfcmodelno WHERE Country='UK'"},
               "id,unitsize", {"1,2.5", "2,2.5", "3,3.2", "4,4"}, {}, true)}},
        {"InstallationLimits",
         {Count({"SELECT ID, label, pipe.Length AS pipeLength FROM pipe WHERE system=1 ORDER BY ID"}, 0),
          Rows({"SELECT * FROM Unit WHERE System=1", "ORDER BY Location"}, "location", {"Hall", "Hall", "Room"}),
          Rows({"SELECT height AS h FROM unit WHERE system=1"}, "h", {"-", "-", "-"}),
          Count({"SELECT * FROM system WHERE ID = 1"}, 1), Count({"SELECT * FROM system WHERE ID=1"}, 1)}},
        {"IndoorCapacity",
         {Rows({"SELECT Count(unit.ID) AS unitCount, Sum(kesmain.unitsize) AS systemSize FROM unit LEFT JOIN kesmain "
                "ON (unit.unit=kesmain.KesFCModelNo) WHERE Country='UK' AND system=1"},
               "unitCount,systemSize", {"3,8.2"})}},

        // ---- Diagram and wiring ----
        {"DiagramLayout",
         {Count({"SELECT ID, label, pipe.Length AS pipeLength FROM pipe WHERE system=2 ORDER BY ID"}, 0),
          Count({"SELECT * FROM system WHERE ID=2"}, 1),
          Rows({"SELECT * FROM Unit WHERE System=2", "ORDER BY Location"}, "ID", {"4"}),
          Count({"SELECT * FROM pipe WHERE system=2 ORDER BY ID"}, 0)}},
        {"ControlWiring",
         {Count({"SELECT system.id,wiringSystem.wiringSystemName, system.systemName, wiringSystem.ID AS "
                 "wiringSystemID FROM wiringSystem INNER JOIN system on system.wiringsystem=wiringsystem.id"},
                0),
          Count({"DELETE FROM wiringSystem"}, 0), Rows({"SELECT * FROM unit WHERE system=1"}, "ID", {"1", "2", "3"}),
          Count({"SELECT * FROM wiringSystem"}, 0), Count({"SELECT * FROM system WHERE ID=1"}, 1),
          Count({"SELECT * FROM wire WHERE id=1"}, 0), Rows({"SELECT * FROM unit WHERE id=1"}, "unit", {"QH-25KR"}),
          Count({"SELECT * FROM wiringSystem ORDER BY wiringSystemName"}, 0),
          Count({"SELECT * FROM system WHERE wiringSystem=1 ORDER BY wiringSystemOrd"}, 0),
          Count({"SELECT * FROM system WHERE wiringSystem=1 ORDER BY wiringSystemOrd DESC"}, 0),
          Count({"SELECT wiringSystem.wiringSystemName, wiringSystem.ID AS WSID, COUNT(system.ID) AS systemCount FROM "
                 "wiringSystem LEFT JOIN system ON system.wiringSystem=wiringSystem.id GROUP BY wiringSystem.ID"},
                0)}},

        // ---- Printouts and the kit list ----
        {"PipeworkPrintoutPages",
         {Count({"SELECT * FROM header WHERE system=1"}, 0), Count({"SELECT * FROM branchPipe WHERE system=1"}, 0),
          Count({"SELECT * FROM unit WHERE system=1"}, 3), Count({"SELECT * FROM HR WHERE system=1"}, 0),
          Count({"SELECT * FROM Header WHERE system=1"}, 0), Count({"SELECT * FROM pipe WHERE system=1"}, 0)}},
        {"PipeworkPrintoutKey",
         {Count({"SELECT ID, Imperial AS PipeName FROM PipeSizes"}, 0),
          Count({"SELECT ID, SI AS PipeName FROM PipeSizes"}, 0), Count(PipeAndKitLines(true, false, false, false), 0, "system=1"),
          Rows(PipeAndKitLines(true, false, true, false), "ItemType,ID,system", {"Main-Sub Pipe,1,1"}, "system=1"),
          Rows(PipeAndKitLines(false, true, false, false), "ItemType,ID,system", {"HR Boxes,1,2"}, "system=2"),
          Rows(PipeAndKitLines(false, true, false, true, "9999"), "ItemType,ID,system,details,Label",
               {"Branch Kits,2,2,QI-32DX1DZ,9999", "HR Boxes,1,2,-,-"}, "system=2", true)}},
        {"KitList",
         {Rows(PipeAndKitLines(true, true, false, false), "ItemType,ID", {"HR Boxes,1"}, "system=2"),
          Rows(PipeAndKitLines(true, true, true, false), "ItemType,ID", {"Main-Sub Pipe,1"}, "system=1"),
          Rows(PipeAndKitLines(true, true, false, true), "ItemType,ID,details", {"Branch Kits,1,QI-32DX1DZ"},
               "system=1")}},
        {"AdvancedKitList",
         {Count(DiameterLines("gas", 1), 0), Count(DiameterLines("liquid", 1), 0),
          Count(DiameterLines("suction", 1), 0), Count(DiameterLines("discharge", 1), 0),
          Count({"SELECT liquid, gas, suction, discharge, \"Pair  \" AS TYP, Sum([Length]) AS TotLength", "FROM pipe",
                 "WHERE", "(NOT gas IS NULL OR ((NOT suction IS NULL) AND (discharge IS NULL)))", "AND System=1",
                 "GROUP BY liquid, gas, suction, discharge", "UNION",
                 "SELECT liquid, gas, suction, discharge, \"Triple\" AS TYP, Sum([Length]) AS TotLength",
                 "FROM pipe WHERE ID NOT IN", "(SELECT ID FROM pipe WHERE",
                 "(NOT gas IS NULL OR ((NOT suction IS NULL) AND (discharge IS NULL))))", "AND System=1",
                 "GROUP BY liquid, gas, suction, discharge"},
                0),
          Count({"SELECT id, gas, liquid, suction, discharge, [length] as len, label", "FROM pipe", "WHERE System=1",
                 "ORDER BY len"},
                0),
          Count({"SELECT * FROM branchPipe WHERE system=1"}, 0), Count({"SELECT * FROM header WHERE system=1"}, 0),
          Count({"SELECT * FROM HR WHERE system=2"}, 1)}},
    };
    // The list is built on the first call and lives until the program ends, so the reference stays
    // valid for the test registration and every later caller gets the same list.
    return texts;
}

}  // namespace kavori::testing
