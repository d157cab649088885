// The grids' models over in-memory tables: columns from the fields, display formats, calculated
// values, following the dataset, moving it, posting edits; the grouped variant's groups,
// sums and footer, its expanded tree and double click.
#include "selector/ui/data_model.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeView>

#include "platform/db/mem_data.h"
#include "support/modal.h"

namespace selector::testing {
namespace {

// Builds small in-memory tables, puts a flat model or a grouped grid over them, and compares what
// the model indexes return with the rows. Define adds a field and hands its ownership to the
// dataset, returning a plain pointer for further settings. Fields are defined before Open, and
// rows go in after it through Append. The fixture fills Units with three rows, while Charge stays
// closed until a test defines its fields. Tests change the data both through the model and
// directly on the dataset, to see each side follow the other.
db::TField* Define(db::TDataSet& dataSet, const std::string& name, db::TFieldType type, int32_t size = 0,
                   db::TFieldKind kind = db::fkData) {
    std::unique_ptr<db::TField> field = db::CreateField(type, size);
    field->FieldName = name;
    field->FieldKind = kind;
    return dataSet.AddField(std::move(field));
}

// Adds and posts one row. Fields not named in the list stay unset, and the new row is the current
// one afterwards, which the tests rely on when they call Edit next.
void Append(db::TDataSet& dataSet, const std::vector<std::pair<std::string, db::Variant>>& values) {
    dataSet.Append();
    for (const auto& [name, value] : values) dataSet.FieldByName(name)->SetAsVariant(value);
    dataSet.Post();
}

class DataModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        Define(Units, "Model", db::ftString, 20);
        Define(Units, "Code", db::ftString, 10)->Visible = false;
        // DisplayFormat is reached through TFloatField, so the cast needs the field to be defined
        // as ftFloat. Twice gets no format, which is why 2.5 shows as 2.50 but its double as 5.
        static_cast<db::TFloatField*>(Define(Units, "Size", db::ftFloat))->DisplayFormat = "0.00";
        Define(Units, "Twice", db::ftFloat, 0, db::fkCalculated);
        Define(Units, "Series", db::ftString, 30, db::fkCalculated)->DisplayLabel = "Family";
        // Both calculated values come from stored fields of the same row. Series reads Code
        // although that field is hidden, and a row with any other Code, or none, becomes Wall.
        Units.OnCalcFields = [](db::TDataSet* dataSet) {
            dataSet->FieldByName("Twice")->SetAsFloat(dataSet->FieldByName("Size")->AsFloat() * 2);
            dataSet->FieldByName("Series")->SetAsString(dataSet->FieldByName("Code")->AsString() == "GR" ? "Cassette"
                                                                                                         : "Wall");
        };
        Units.AfterScroll = [this](db::TDataSet*) { ++Scrolls; };
        Units.Open();
        Append(Units, {{"Model", std::string("QH-25GR")}, {"Code", std::string("GR")}, {"Size", 2.5}});
        Append(Units, {{"Model", std::string("QH-32KR")}, {"Code", std::string("KR")}, {"Size", 3.25}});
        Append(Units, {{"Model", std::string("QH-40KR")}, {"Code", std::string("KR")}, {"Size", 4.0}});
        Units.First();
        // The hook is already in place while the rows are loaded and First is called, so the count
        // is cleared to let each test start from 0.
        Scrolls = 0;
    }

    db::TdxMemData Units{nullptr};
    db::TdxMemData Charge{nullptr};
    int Scrolls = 0;
};

TEST_F(DataModelTest, ColumnsAndValuesAsTheFieldsShowThem) {
    TDataSetModel model(&Units);
    // Five fields less the hidden Code leave four columns.
    ASSERT_EQ(model.columnCount(), 4) << "the hidden field is no column";
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Model");
    EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString(), "Family");
    EXPECT_EQ(model.ColumnOf("Code"), -1);
    ASSERT_EQ(model.rowCount(), 3);
    const std::vector<std::vector<QString>> expected = {
        {"QH-25GR", "2.50", "5", "Cassette"}, {"QH-32KR", "3.25", "6.5", "Wall"}, {"QH-40KR", "4.00", "8", "Wall"}};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
            EXPECT_EQ(model.data(model.index(row, column)).toString(), expected[row][column]) << row << "," << column;
    EXPECT_EQ(model.CurrentRow(), 0);
    // The model has just read all three rows while the dataset's position stayed on the first;
    // AfterScroll must not run for that.
    EXPECT_EQ(Scrolls, 0) << "reading the rows is not scrolling";
    EXPECT_FALSE(model.flags(model.index(0, 2)) & Qt::ItemIsEditable) << "a calculated column";
    EXPECT_TRUE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
}

// Chosen columns: the listed fields in the list's order under their captions (none: the field's
// own); a field the dataset lacks or hides is left out; the group field stays readable.
TEST_F(DataModelTest, ChosenColumnsInTheirOrderUnderTheirCaptions) {
    TDataSetModel model(&Units);
    // Of the five entries, Code is hidden and None does not exist, so three columns remain. The
    // empty caption of Series falls back to its DisplayLabel, Family.
    model.SetColumns(
        {{"Series", ""}, {"Size", "Size (kW)"}, {"Code", "Hidden"}, {"None", "Missing"}, {"Model", "Unit"}});
    ASSERT_EQ(model.columnCount(), 3);
    const QString headers[] = {"Family", "Size (kW)", "Unit"};
    for (int column = 0; column < 3; ++column)
        EXPECT_EQ(model.headerData(column, Qt::Horizontal).toString(), headers[column]);
    EXPECT_EQ(model.data(model.index(1, 0)).toString(), "Wall");
    EXPECT_EQ(model.data(model.index(1, 1)).toString(), "3.25");
    // Twice is visible in the dataset but not in the list, so it has no column.
    EXPECT_EQ(model.ColumnOf("Twice"), -1);
    EXPECT_EQ(model.ColumnOf("Model"), 2);

    // Series is the group field and is not among the chosen columns, yet its values must still
    // form the two groups, Cassette and Wall.
    TDBGroupedGrid grid(&Units, "Series");
    grid.Model()->SetColumns({{"Model", "Unit"}});
    ASSERT_EQ(grid.Model()->columnCount(), 1);
    EXPECT_EQ(grid.Model()->headerData(0, Qt::Horizontal).toString(), "Unit");
    ASSERT_EQ(grid.Model()->GroupCount(), 2);
    EXPECT_EQ(grid.Model()->data(grid.Model()->index(0, 0)).toString(), "Cassette");
}

// A grid chooses rows: a key typed or a double click on a cell opens no editor.
TEST_F(DataModelTest, AGridEditsNoCell) {
    TDBGrid grid(&Units);
    // The grid is shown first so that its rows are laid out and visualRect below gives a usable
    // cell rectangle.
    grid.show();
    grid.setCurrentIndex(grid.model()->index(1, 0));
    QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "X");
    QApplication::sendEvent(&grid, &key);
    const QRect cell = grid.visualRect(grid.model()->index(1, 0));
    QMouseEvent click(QEvent::MouseButtonDblClick, cell.center(), grid.viewport()->mapToGlobal(cell.center()),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // An item view receives its mouse events on the viewport, so the double click goes there,
    // while the key goes to the grid itself.
    QApplication::sendEvent(grid.viewport(), &click);
    QApplication::processEvents();
    // Qt's default editor for a text cell is a line edit placed in the viewport, so finding none
    // means no editor was opened.
    EXPECT_TRUE(grid.viewport()->findChildren<QLineEdit*>().isEmpty());
    EXPECT_EQ(Units.State(), db::dsBrowse);
    // setCurrentIndex on row 1 has moved the dataset as well, and the typed X has not replaced the
    // value.
    EXPECT_EQ(Units.FieldByName("Model")->AsString(), "QH-32KR");
}

TEST_F(DataModelTest, FollowsTheDatasetAndMovesIt) {
    TDataSetModel model(&Units);
    std::vector<int> moved;
    QObject::connect(&model, &TDataSetModel::CurrentRowChanged, [&moved](int row) { moved.push_back(row); });
    Units.Next();
    EXPECT_EQ(moved, std::vector<int>{1});
    EXPECT_EQ(Scrolls, 1);

    // A move from the model's side drives the dataset: its current record changes and AfterScroll
    // runs once, taking the count from 1 to 2.
    model.MoveTo(2);
    EXPECT_EQ(Units.FieldByName("Model")->AsString(), "QH-40KR");
    EXPECT_EQ(Scrolls, 2) << "the user's move runs the scroll event once";
    EXPECT_EQ(model.CurrentRow(), 2);

    Append(Units, {{"Model", std::string("QH-50KR")}, {"Size", 5.0}});
    EXPECT_EQ(model.rowCount(), 4);
    // Append has left the dataset on the new row, so this edits row 3.
    Units.Edit();
    Units.FieldByName("Model")->SetAsString("QH-56KR");
    EXPECT_EQ(model.data(model.index(3, 0)).toString(), "QH-50KR") << "a row being edited shows once posted";
    Units.Post();
    EXPECT_EQ(model.data(model.index(3, 0)).toString(), "QH-56KR");
    // Closing the dataset empties the model of columns as well as rows, with no call on the model.
    Units.Close();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 0);
}

TEST_F(DataModelTest, AnEditPostsAndARefusedOneKeepsTheValue) {
    TDataSetModel model(&Units);
    // setData addresses a row that is not current: the dataset goes to row 1, takes the value and
    // posts it. Posting also recalculates Twice, from 6.5 to 7.
    EXPECT_TRUE(model.setData(model.index(1, 1), "3.5"));
    EXPECT_EQ(Units.State(), db::dsBrowse);
    EXPECT_EQ(Units.FieldByName("Model")->AsString(), "QH-32KR");
    EXPECT_EQ(Units.FieldByName("Size")->AsFloat(), 3.5);
    EXPECT_EQ(model.data(model.index(1, 2)).toString(), "7");

    // An exception from BeforePost stands for any refusal to post; its text is what the user sees.
    Units.BeforePost = [](db::TDataSet*) { throw std::runtime_error("refused"); };
    // The refusal goes to the error box.
    QString shown;
    // This has to be arranged before setData, because the error box opens inside that call and
    // blocks it until OK is clicked.
    WhenModal<QMessageBox>([&shown](QMessageBox* box) {
        shown = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_FALSE(model.setData(model.index(1, 1), "9"));
    Units.BeforePost = nullptr;
    EXPECT_EQ(shown, "refused");
    // After a refusal the dataset must not be left in edit mode, and the cell shows the earlier
    // 3.5 in its 0.00 format.
    EXPECT_EQ(Units.State(), db::dsBrowse);
    EXPECT_EQ(model.data(model.index(1, 1)).toString(), "3.50");
}

// Fields put first lead the columns; the group rows' captions move with the first column.
TEST_F(DataModelTest, AGroupCaptionIsInTheFirstColumnWhateverItShows) {
    Define(Charge, "systemName", db::ftString, 30);
    Define(Charge, "desc", db::ftString, 30);
    Define(Charge, "model", db::ftString, 30);
    Charge.Open();
    Append(Charge, {{"systemName", std::string("System 1")}, {"desc", std::string("a")}, {"model", std::string("M1")}});

    TDBGroupedGrid grid(&Charge, "systemName");
    TGroupedDataSetModel& model = *grid.Model();
    // Only model is named; desc, which is not, follows it. The group field systemName takes no
    // column.
    model.SetColumnOrder({"model"});
    ASSERT_EQ(model.columnCount(), 2);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "model");
    EXPECT_EQ(model.ColumnOf("desc"), 1);
    // An index without a parent is a group row. Its caption sits in column 0 and, with no sums
    // set, its other cells are empty; data rows are reached by passing the group as parent.
    const QModelIndex group = model.index(0, 0);
    EXPECT_EQ(model.data(group).toString(), "System 1");
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), "");
    EXPECT_EQ(model.data(model.index(0, 0, group)).toString(), "M1");
    EXPECT_EQ(model.data(model.index(0, 1, group)).toString(), "a");
    EXPECT_EQ(model.FieldAt(0)->FieldName, "model");
}

TEST_F(DataModelTest, GroupedByAFieldWithSumsAndFooter) {
    Define(Charge, "systemName", db::ftString, 30);
    Define(Charge, "desc", db::ftString, 30);
    Define(Charge, "refrigerant", db::ftFloat);
    Charge.Open();
    Append(Charge, {{"systemName", std::string("System 1")}, {"desc", std::string("a")}, {"refrigerant", 1.2}});
    Append(Charge, {{"systemName", std::string("System 2")}, {"desc", std::string("b")}, {"refrigerant", 0.5}});
    Append(Charge, {{"systemName", std::string("System 1")}, {"desc", std::string("c")}, {"refrigerant", 2.0}});

    TDBGroupedGrid grid(&Charge, "systemName");
    TGroupedDataSetModel& model = *grid.Model();
    // Each entry gives a field, the format of its group sum and the format of its footer sum.
    // System 1 adds 1.2 and 2.0 to 3.2, System 2 has 0.5, and the footer adds up to 3.7.
    model.SetSummaries({{"refrigerant", "(Add 0.0 kg)", "Add 0.0 kg"}});
    EXPECT_EQ(model.ColumnOf("systemName"), -1) << "the group column is hidden";
    ASSERT_EQ(model.columnCount(), 2);
    ASSERT_EQ(model.GroupCount(), 2);
    const QModelIndex first = model.index(0, 0);
    EXPECT_EQ(model.data(first).toString(), "System 1");
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), "(Add 3.2 kg)");
    EXPECT_EQ(model.data(model.index(1, 1)).toString(), "(Add 0.5 kg)");
    ASSERT_EQ(model.rowCount(first), 2);
    EXPECT_EQ(model.data(model.index(1, 0, first)).toString(), "c");
    // Rows of one group need not be adjacent in the dataset. The second child of System 1 is
    // dataset row 2, since the System 2 row lies between.
    EXPECT_EQ(model.DataRow(model.index(1, 0, first)), 2);
    EXPECT_EQ(model.FooterTexts(), QStringList{"Add 3.7 kg"});
    EXPECT_EQ(grid.Footer()->text(), "Add 3.7 kg");
    EXPECT_TRUE(grid.Tree()->isExpanded(first));
    EXPECT_TRUE(grid.Tree()->isExpanded(model.index(1, 0)));
    EXPECT_EQ(grid.Tree()->selectionBehavior(), QAbstractItemView::SelectRows);

    std::vector<int> doubleClicks;
    QObject::connect(&grid, &TDBGroupedGrid::RowDoubleClicked,
                     [&doubleClicks](int row) { doubleClicks.push_back(row); });
    // The signal is emitted directly, so no mouse position matters. The first child of the second
    // group is dataset row 1, which is the number reported.
    emit grid.Tree()->doubleClicked(model.index(0, 1, model.index(1, 0)));
    emit grid.Tree()->doubleClicked(first);
    EXPECT_EQ(doubleClicks, std::vector<int>{1}) << "a group row is no data row";

    // A new row joins its group, expanded.
    Append(Charge, {{"systemName", std::string("System 3")}, {"desc", std::string("d")}, {"refrigerant", 1.0}});
    EXPECT_EQ(model.GroupCount(), 3);
    EXPECT_TRUE(grid.Tree()->isExpanded(model.index(2, 0)));
    // The appended 1.0 raises the footer from 3.7 to 4.7 without another call to SetSummaries.
    EXPECT_EQ(grid.Footer()->text(), "Add 4.7 kg");
}

}  // namespace
}  // namespace selector::testing
