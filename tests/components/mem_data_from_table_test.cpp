// An in-memory table takes the structure and the rows of a table component, as a project is
// saved: every row with the ids it had.
#include "platform/db/mem_data.h"
#include "table_test_support.h"

namespace kavori::testing {
namespace {

using MemDataFromTableTest = TableTest;

TEST_F(MemDataFromTableTest, StructureAndAThousandRowsKeepTheirIds) {
    Define("unit",
           {{"unit", db::ftString, 30},
            {"ID", db::ftAutoInc},
            {"system", db::ftInteger},
            {"price", db::ftCurrency},
            {"notes", db::ftMemo}},
           {{"", "ID", db::ixPrimary | db::ixUnique}});
    auto table = TableOn("unit");
    table->Open();
    // Stored ids with gaps, as a project keeps them after deletions.
    table->SetSuppressAutoInc(true);
    for (int64_t i = 0; i < 1000; ++i) {
        table->Append();
        table->FieldByName("ID")->SetAsInteger(5 + 3 * i);
        table->FieldByName("unit")->SetAsString("QH-" + std::to_string(i));
        table->FieldByName("system")->SetAsInteger(i % 4);
        table->FieldByName("price")->SetAsFloat(static_cast<double>(i) * 1.25);
        if (i % 10 == 0) table->FieldByName("notes")->SetAsString("note " + std::to_string(i));
        table->Post();
    }
    table->SetSuppressAutoInc(false);
    table->First();
    table->MoveBy(10);

    db::TdxMemData memory(nullptr);
    memory.CopyFromDataSet(table.get());
    EXPECT_EQ(table->FieldByName("ID")->AsInteger(), 35);  // the table keeps its place

    ASSERT_EQ(memory.FieldCount(), table->FieldCount());
    for (int i = 0; i < table->FieldCount(); ++i) {
        SCOPED_TRACE(table->Fields(i)->FieldName);
        EXPECT_EQ(memory.Fields(i)->FieldName, table->Fields(i)->FieldName);
        EXPECT_EQ(memory.Fields(i)->DataType, table->Fields(i)->DataType);
        EXPECT_EQ(memory.Fields(i)->Size, table->Fields(i)->Size);
    }
    EXPECT_EQ(memory.GetRecordCount(), 1000);
    int rows = 0;
    for (table->First(), memory.First(); !table->Eof(); table->Next(), memory.Next(), ++rows) {
        ASSERT_FALSE(memory.Eof());
        for (int i = 0; i < table->FieldCount(); ++i) {
            SCOPED_TRACE(std::to_string(rows) + " " + table->Fields(i)->FieldName);
            EXPECT_EQ(memory.Fields(i)->AsVariant(), table->Fields(i)->AsVariant());
        }
    }
    EXPECT_EQ(rows, 1000);
    EXPECT_TRUE(memory.Eof());

    // A row added without an id takes the next one after the highest kept.
    memory.Append();
    memory.FieldByName("unit")->SetAsString("QH-new");
    memory.Post();
    EXPECT_EQ(memory.FieldByName("ID")->AsInteger(), 5 + 3 * 999 + 1);
    EXPECT_TRUE(memory.Locate("unit", {std::string("qh-500")}, db::loCaseInsensitive));
    EXPECT_EQ(memory.FieldByName("ID")->AsInteger(), 5 + 3 * 500);
}

}  // namespace
}  // namespace kavori::testing
