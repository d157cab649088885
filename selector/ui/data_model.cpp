/*
 * Feeds Qt table and tree views from a dataset by copying its shown fields and rows into a
 * snapshot of texts and numbers, so that painting does not move the dataset's cursor. Each model
 * has a link that reloads the snapshot when the dataset reports a change, and a Reading flag that
 * drops the notifications its own reading causes. The grids turn a selected row into a bookmark
 * jump; the table grid also follows the dataset's cursor back. The grouped model leaves the
 * snapshot in dataset order and keeps its arrangement in Columns and Groups, which hold positions
 * in it.
 */
#include "selector/ui/data_model.h"

#include <QCollator>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "selector/shell/summary_prices.h"
#include "selector/ui/qt_base.h"
#include "selector/ui/settings_window.h"
#include "selector/ui/text_codec.h"

namespace selector {

namespace {

// Decides two things: which columns are aligned to the right, and which fields give Read a value
// to total. Fields of other types count as 0.
bool IsNumber(const db::TField* field) {
    switch (field->DataType) {
        case db::ftSmallint:
        case db::ftInteger:
        case db::ftWord:
        case db::ftFloat:
        case db::ftCurrency:
        case db::ftBCD:
        case db::ftAutoInc:
        case db::ftLargeint:
            return true;
        default:
            return false;
    }
}

// The row of the dataset's current record in the snapshot; -1 when it has none.
int FindCurrentRow(db::TDataSet& dataSet, const std::vector<db::TBookmark>& bookmarks) {
    // A row being edited or inserted gives -1 as well, not only a closed or empty dataset.
    if (!dataSet.Active() || dataSet.IsEmpty() || dataSet.State() != db::dsBrowse) return -1;
    const db::TBookmark current = dataSet.GetBookmark();
    // A linear search through the dataset's own comparison, where 0 means the same record.
    for (size_t row = 0; row < bookmarks.size(); ++row)
        if (dataSet.CompareBookmarks(bookmarks[row], current) == 0) return static_cast<int>(row);
    return -1;
}

}  // namespace

// Builds parallel lists: Fields and Captions have one entry per column; Bookmarks, Texts and
// Numbers one per row, so Texts[row][column] belongs to Fields[column]. All are cleared first, so
// an early return leaves no stale rows. An empty dataset, or one being edited, still gets its
// columns, but no rows.
void TDataSetSnapshot::Read(db::TDataSet& dataSet, const db::TFormatSeparators& separators) {
    Fields.clear();
    Captions.clear();
    Bookmarks.clear();
    Texts.clear();
    Numbers.clear();
    CurrentRow = -1;
    if (!dataSet.Active()) return;
    // A listed column whose field is missing or invisible is left out, so positions in Fields can
    // differ from those in Shown. A configured caption is read as UTF-8, a field's own name as
    // Windows-1252.
    const auto show = [this](db::TField* field, const std::string& caption) {
        if (field == nullptr || !field->Visible) return;
        Fields.push_back(field);
        Captions.push_back(caption.empty() ? FromWin1252(field->DisplayName()) : QString::fromStdString(caption));
    };
    // Without a column list, the visible fields appear in dataset order; otherwise the list sets
    // the order.
    if (Shown.empty()) {
        for (int i = 0; i < dataSet.FieldCount(); ++i) show(dataSet.Fields(i), {});
    } else {
        for (const TGridColumn& column : Shown) show(dataSet.FindField(column.FieldName), column.Caption);
    }
    // A row being edited stays as it is; the rows are read once it is posted or cancelled.
    if (dataSet.State() != db::dsBrowse || dataSet.IsEmpty()) return;

    // Reading is not the user moving: the scroll events stay quiet meanwhile.
    const db::TDataSetNotifyEvent beforeScroll = std::move(dataSet.BeforeScroll);
    const db::TDataSetNotifyEvent afterScroll = std::move(dataSet.AfterScroll);
    // Moving from a handler does not promise to leave it empty, so both are emptied outright
    // before the cursor moves.
    dataSet.BeforeScroll = nullptr;
    dataSet.AfterScroll = nullptr;
    // Taken before First moves the cursor: it marks CurrentRow in the loop and is the place to
    // return to.
    const db::TBookmark current = dataSet.GetBookmark();
    dataSet.DisableControls();
    try {
        for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
            // The row's bookmark is added just after this, so the present size is its index: with
            // three rows stored, a match here is row 3.
            if (dataSet.CompareBookmarks(dataSet.GetBookmark(), current) == 0)
                CurrentRow = static_cast<int>(Bookmarks.size());
            Bookmarks.push_back(dataSet.GetBookmark());
            std::vector<QString> texts;
            std::vector<double> numbers;
            for (db::TField* field : Fields) {
                texts.push_back(FromWin1252(field->DisplayText(separators)));
                // Nulls and fields that are no numbers store 0.0, which keeps Numbers in step with
                // Texts and adds nothing to a total.
                numbers.push_back(IsNumber(field) && !field->IsNull() ? field->AsFloat() : 0.0);
            }
            Texts.push_back(std::move(texts));
            Numbers.push_back(std::move(numbers));
        }
        // Done while the scroll handlers are still off, so the way back is as quiet as the
        // reading.
        dataSet.GotoBookmark(current);
    } catch (...) {
        // The handlers and controls must come back on this path too, or the dataset would stay
        // mute after a failed read.
        dataSet.BeforeScroll = beforeScroll;
        dataSet.AfterScroll = afterScroll;
        dataSet.EnableControls();
        throw;
    }
    dataSet.BeforeScroll = beforeScroll;
    dataSet.AfterScroll = afterScroll;
    // A notification let out here finds the model's Reading flag still set, so it does not start a
    // second reload.
    dataSet.EnableControls();
}

// ---- Table model -------------------------------------------------------------------------------

// A model's link to its dataset: every change of the data, its layout or its state reloads the model
// (an edit once it ends); scrolling alone reloads nothing.
class TReloadingLink : public db::TDataLink {
protected:
    virtual void Reload() = 0;
    void ActiveChanged() override { Reload(); }
    void DataSetChanged() override { Reload(); }
    void LayoutChanged() override { Reload(); }
    // Read takes no rows while a row is being edited, so the start of an edit is passed over and
    // its end reloads.
    void EditingChanged() override {
        if (!Editing()) Reload();
    }
    void DataSetScrolled(int) override {}
};

class TDataSetModel::TLink : public TReloadingLink {
public:
    explicit TLink(TDataSetModel& model) : Model(model) {}

protected:
    void Reload() override { Model.Reload(); }
    void DataSetScrolled(int) override {
        // Read moves the cursor while the snapshot is only partly built; those scrolls say nothing
        // about the user's row.
        if (Model.Reading) return;
        const int row = FindCurrentRow(*Model.Data, Model.Snapshot.Bookmarks);
        if (row == Model.Snapshot.CurrentRow) return;
        // Stored before the signal: the grid answers it by selecting the row, which calls MoveTo,
        // and MoveTo returns because the row is already the current one.
        Model.Snapshot.CurrentRow = row;
        emit Model.CurrentRowChanged(row);
    }

private:
    TDataSetModel& Model;
};

TDataSetModel::TDataSetModel(db::TDataSet* dataSet, QObject* parent)
    : QAbstractTableModel(parent), Data(dataSet), Source(new db::TDataSource(nullptr)), Link(new TLink(*this)) {
    Source->SetDataSet(dataSet);
    Link->SetDataSource(Source);
    // Fills the model at once, whether or not attaching the link has raised a notification.
    Reload();
}

TDataSetModel::~TDataSetModel() {
    // The link points to Source, so it has to go first.
    Link.reset();
    delete Source;
}

// Reading also keeps a nested call from starting a second model reset inside the first.
void TDataSetModel::Reload() {
    if (Reading) return;
    Reading = true;
    beginResetModel();
    try {
        Snapshot.Read(*Data, SystemMoneySeparators());
    } catch (...) {
        // A reset once begun must be ended even on failure, or the attached views stay in the
        // middle of it.
        endResetModel();
        Reading = false;
        throw;
    }
    endResetModel();
    Reading = false;
    // Comes after the reset because that clears the views' selection; the grid selects the current
    // row again on this signal. The row is -1 when there is none.
    emit CurrentRowChanged(Snapshot.CurrentRow);
}

// The position among the columns shown; -1 for a field that is hidden or unknown. The name must
// match exactly.
int TDataSetModel::ColumnOf(const std::string& fieldName) const {
    for (size_t i = 0; i < Snapshot.Fields.size(); ++i)
        if (Snapshot.Fields[i]->FieldName == fieldName) return static_cast<int>(i);
    return -1;
}

// Row -1, which an invalid index has, is ignored. Returning for the current row ends the round
// trip between selection and dataset.
void TDataSetModel::MoveTo(int row) {
    if (row < 0 || row >= rowCount() || row == Snapshot.CurrentRow) return;
    // CurrentRow is not set here: the link updates it when the dataset reports the scroll.
    Data->GotoBookmark(Snapshot.Bookmarks[static_cast<size_t>(row)]);
}

int TDataSetModel::rowCount(const QModelIndex& parent) const {
    // A table's cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(Snapshot.Texts.size());
}

int TDataSetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(Snapshot.Fields.size());
}

QVariant TDataSetModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const auto row = static_cast<size_t>(index.row());
    const auto column = static_cast<size_t>(index.column());
    // An editor starts from the displayed text; setData hands text back to the field with the same
    // separators.
    if (role == Qt::DisplayRole || role == Qt::EditRole) return Snapshot.Texts[row][column];
    if (role == Qt::TextAlignmentRole && IsNumber(Snapshot.Fields[column]))
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant TDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    return Snapshot.Captions.at(static_cast<size_t>(section));
}

// An empty list goes back to showing the visible fields in dataset order.
void TDataSetModel::SetColumns(std::vector<TGridColumn> columns) {
    Snapshot.Shown = std::move(columns);
    Reload();
}

Qt::ItemFlags TDataSetModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags result = QAbstractTableModel::flags(index);
    if (index.isValid()) {
        const db::TField* field = Snapshot.Fields[static_cast<size_t>(index.column())];
        // The flag alone opens no editor in TDBGrid, which turns all edit triggers off.
        if (!field->ReadOnly && !field->IsCalculated()) result |= Qt::ItemIsEditable;
    }
    return result;
}

// Writes one cell as a complete edit: move to the row, edit, set, post. It emits no dataChanged
// itself, since the link reloads the model once the edit ends.
bool TDataSetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole) return false;
    bool posted = false;
    RunHandler(nullptr, [&] {
        MoveTo(index.row());
        db::TField* field = Snapshot.Fields[static_cast<size_t>(index.column())];
        Data->Edit();
        try {
            field->SetUserText(ToWin1252(value.toString()), SystemMoneySeparators());
            Data->Post();
        } catch (...) {
            // Takes the row out of edit state, whether the field refused the text or the post
            // failed.
            Data->Cancel();
            throw;
        }
        // The last step of the handler, so the result stays false if an earlier one threw.
        posted = true;
    });
    return posted;
}

TDBGrid::TDBGrid(db::TDataSet* dataSet, QWidget* parent)
    : QTableView(parent), DataModel(new TDataSetModel(dataSet, this)) {
    setModel(DataModel);
    // The window's grids choose rows; their values change through the commands and dialogs that
    // keep what depends on them (a system's outdoor unit, its name), never in a cell.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Six pixels more than the font's height: a 16-pixel font gives rows of 22.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->hide();
    connect(DataModel, &TDataSetModel::CurrentRowChanged, this, [this](int row) {
        // For -1 the selection is left as it is.
        if (row >= 0) selectRow(row);
    });
    // The selection model exists only after setModel, and another setModel call would bring a new
    // one without this connection.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { RunHandler(this, [&] { DataModel->MoveTo(current.row()); }); });
    connect(this, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { emit RowDoubleClicked(index.row()); });
}

// ---- Grouped model -----------------------------------------------------------------------------

// Internal ids of the indexes: a group row has 0, a data row its group's number + 1.
class TGroupedDataSetModel::TLink : public TReloadingLink {
public:
    explicit TLink(TGroupedDataSetModel& model) : Model(model) {}

protected:
    // Scrolling keeps the base's empty handler: selecting in the tree moves the dataset, but a
    // move of the dataset does not change the tree's selection.
    void Reload() override { Model.Reload(); }

private:
    TGroupedDataSetModel& Model;
};

TGroupedDataSetModel::TGroupedDataSetModel(db::TDataSet* dataSet, std::string groupField, QObject* parent)
    : QAbstractItemModel(parent),
      Data(dataSet),
      Source(new db::TDataSource(nullptr)),
      Link(new TLink(*this)),
      GroupField(std::move(groupField)) {
    Source->SetDataSet(dataSet);
    Link->SetDataSource(Source);
    Reload();
}

TGroupedDataSetModel::~TGroupedDataSetModel() {
    Link.reset();
    delete Source;
}

// Needs no new reading, as totals are worked out from the snapshot on request. The reset makes the
// view fetch the group rows again, and Reloaded makes the grid rebuild its footer.
void TGroupedDataSetModel::SetSummaries(std::vector<TSummary> summaries) {
    beginResetModel();
    Summaries = std::move(summaries);
    endResetModel();
    emit Reloaded();
}


// Reads the snapshot, then arranges it by position only: it picks and orders the columns, gathers
// the rows into groups, and sorts the groups and the rows inside them. Setters that change the
// arrangement call it again, so the sorting starts from dataset order each time.
void TGroupedDataSetModel::Reload() {
    if (Reading) return;
    Reading = true;
    beginResetModel();
    try {
        Snapshot.Read(*Data, SystemMoneySeparators());
    } catch (...) {
        endResetModel();
        Reading = false;
        throw;
    }
    Columns.clear();
    Groups.clear();
    // Stays -1 when the group field is not in the snapshot; all rows then fall into one group with
    // an empty heading.
    int groupColumn = -1;
    for (size_t i = 0; i < Snapshot.Fields.size(); ++i) {
        if (Snapshot.Fields[i]->FieldName == GroupField)
            groupColumn = static_cast<int>(i);
        else
            Columns.push_back(static_cast<int>(i));
    }
    const auto rank = [this](int column) {
        const std::string& name = Snapshot.Fields[static_cast<size_t>(column)]->FieldName;
        return std::find(FirstFields.begin(), FirstFields.end(), name) - FirstFields.begin();
    };
    // Unlisted names share the last rank, and the stable sort keeps their order. With C and A as
    // first fields, columns A, B, C rank 1, 2, 0 and come out as C, A, B.
    std::stable_sort(Columns.begin(), Columns.end(), [&rank](int a, int b) { return rank(a) < rank(b); });
    for (size_t row = 0; row < Snapshot.Texts.size(); ++row) {
        const QString value = groupColumn < 0 ? QString() : Snapshot.Texts[row][static_cast<size_t>(groupColumn)];
        // Equal values need not be adjacent: X, Y, X gives X with rows 0 and 2, and Y with row 1.
        // The match is exact, so values differing only in case form separate groups although the
        // sort below ignores case.
        auto group = std::find_if(Groups.begin(), Groups.end(), [&](const TGroup& g) { return g.Value == value; });
        // insert returns a valid iterator to the new group; the old one may be invalid once the
        // vector has grown.
        if (group == Groups.end()) group = Groups.insert(Groups.end(), TGroup{value, {}});
        group->Rows.push_back(static_cast<int>(row));
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    if (GroupsAscending)
        std::stable_sort(Groups.begin(), Groups.end(),
                         [&](const TGroup& a, const TGroup& b) { return collator.compare(a.Value, b.Value) < 0; });
    // The field count stands for no sorting: with no sort field, or one not shown, rows keep their
    // dataset order.
    size_t sortColumn = Snapshot.Fields.size();
    for (size_t i = 0; i < Snapshot.Fields.size(); ++i)
        if (!SortField.empty() && Snapshot.Fields[i]->FieldName == SortField) sortColumn = i;
    if (sortColumn < Snapshot.Fields.size())
        for (TGroup& group : Groups)
            std::stable_sort(group.Rows.begin(), group.Rows.end(), [&](int a, int b) {
                // Rows compare by their displayed text, not by the value in Numbers.
                const int order = collator.compare(Snapshot.Texts[static_cast<size_t>(a)][sortColumn],
                                                   Snapshot.Texts[static_cast<size_t>(b)][sortColumn]);
                // Both directions use a strict comparison, as the sort requires; equal rows keep
                // their order either way.
                return SortDescending ? order > 0 : order < 0;
            });
    endResetModel();
    Reading = false;
    emit Reloaded();
}

// Passing false and an empty field name brings back the dataset's order, with groups in order of
// first appearance.
void TGroupedDataSetModel::SetOrder(bool groupsAscending, std::string sortField, bool sortDescending) {
    GroupsAscending = groupsAscending;
    SortField = std::move(sortField);
    SortDescending = sortDescending;
    Reload();
}

// Names that are not shown have no effect; shown columns that are not named follow in their former
// order.
void TGroupedDataSetModel::SetColumnOrder(std::vector<std::string> firstFields) {
    FirstFields = std::move(firstFields);
    Reload();
}

// Goes from view column to snapshot field through Columns; a column out of range throws.
db::TField* TGroupedDataSetModel::FieldAt(int column) const {
    return Snapshot.Fields.at(static_cast<size_t>(Columns.at(static_cast<size_t>(column))));
}

// Gives 0 for a group row, a null and a field that is no number, so 0 alone does not tell them
// from a real zero.
double TGroupedDataSetModel::NumberAt(const QModelIndex& index) const {
    const int row = DataRow(index);
    if (row < 0) return 0;
    return Snapshot.Numbers[static_cast<size_t>(row)][static_cast<size_t>(Columns.at(static_cast<size_t>(index.column())))];
}

// Adds up the whole snapshot, whatever the grouping.
double TGroupedDataSetModel::Total(const std::string& fieldName) const {
    std::vector<int> all(Snapshot.Texts.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
    return Sum(all, fieldName);
}

// The group field has no column of its own, so it gives -1 here even though the snapshot holds it.
int TGroupedDataSetModel::ColumnOf(const std::string& fieldName) const {
    for (size_t i = 0; i < Columns.size(); ++i)
        if (Snapshot.Fields[static_cast<size_t>(Columns[i])]->FieldName == fieldName) return static_cast<int>(i);
    return -1;
}

// Takes snapshot rows, not positions in the view. It searches all snapshot fields, so the group
// field can be totalled too; an unknown field gives 0.
double TGroupedDataSetModel::Sum(const std::vector<int>& rows, const std::string& fieldName) const {
    size_t field = Snapshot.Fields.size();
    for (size_t i = 0; i < Snapshot.Fields.size(); ++i)
        if (Snapshot.Fields[i]->FieldName == fieldName) field = i;
    if (field == Snapshot.Fields.size()) return 0;
    if (Snapshot.Fields[field]->DataType == db::ftCurrency) {
        // Whole ten-thousandths, so a total of money is the sum of the values shown.
        std::vector<double> values;
        values.reserve(rows.size());
        for (int row : rows) values.push_back(Snapshot.Numbers[static_cast<size_t>(row)][field]);
        return CurrencyValue(MoneyTotal(values));
    }
    // Other number types add up as plain doubles; nulls were stored as 0.0.
    double sum = 0;
    for (int row : rows) sum += Snapshot.Numbers[static_cast<size_t>(row)][field];
    return sum;
}

// One text per summary, in the same order; Refresh pairs them by position.
QStringList TGroupedDataSetModel::FooterTexts() const {
    QStringList texts;
    for (const TSummary& summary : Summaries)
        texts << FromWin1252(db::FormatFloat(summary.FooterFormat, Total(summary.FieldName), SystemMoneySeparators()));
    return texts;
}

// Turns a position in the tree into a snapshot row: id 2 with row 0 is the first entry of
// Groups[1].Rows. Group rows and invalid indexes give -1.
int TGroupedDataSetModel::DataRow(const QModelIndex& index) const {
    if (!index.isValid() || index.internalId() == 0) return -1;
    const TGroup& group = Groups[index.internalId() - 1];
    return group.Rows[static_cast<size_t>(index.row())];
}

// Selecting a group row arrives here as -1 and leaves the dataset where it is.
void TGroupedDataSetModel::MoveTo(int dataRow) {
    if (dataRow < 0 || dataRow >= static_cast<int>(Snapshot.Bookmarks.size())) return;
    Data->GotoBookmark(Snapshot.Bookmarks[static_cast<size_t>(dataRow)]);
}

QModelIndex TGroupedDataSetModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= columnCount()) return {};
    if (!parent.isValid())
        return row < static_cast<int>(Groups.size()) ? createIndex(row, column, quintptr{0}) : QModelIndex();
    // A data row has no children, so the tree is two levels deep.
    if (parent.internalId() != 0) return {};
    const TGroup& group = Groups[static_cast<size_t>(parent.row())];
    if (row >= static_cast<int>(group.Rows.size())) return {};
    // The id carries the group because the row counts only within it: under group row 2, the
    // children get id 3.
    return createIndex(row, column, static_cast<quintptr>(parent.row() + 1));
}

// Undoes the numbering of index: id 3 leads to group row 2. The parent is given in column 0, the
// one column for which rowCount reports children.
QModelIndex TGroupedDataSetModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == 0) return {};
    return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr{0});
}

int TGroupedDataSetModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return static_cast<int>(Groups.size());
    if (parent.internalId() != 0 || parent.column() != 0) return 0;
    return static_cast<int>(Groups[static_cast<size_t>(parent.row())].Rows.size());
}

int TGroupedDataSetModel::columnCount(const QModelIndex&) const {
    return static_cast<int>(Columns.size());
}

QVariant TGroupedDataSetModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const auto field = static_cast<size_t>(Columns[static_cast<size_t>(index.column())]);
    if (index.internalId() == 0) {
        if (role != Qt::DisplayRole) return {};
        const TGroup& group = Groups[static_cast<size_t>(index.row())];
        // The first column holds the group's value, even if a summary is set for the field shown
        // there.
        if (index.column() == 0) return group.Value;
        // The first summary with this field and a group format is used; one without a group format
        // appears only in the footer.
        for (const TSummary& summary : Summaries)
            if (Snapshot.Fields[field]->FieldName == summary.FieldName && !summary.GroupFormat.empty())
                return FromWin1252(
                    db::FormatFloat(summary.GroupFormat, Sum(group.Rows, summary.FieldName), SystemMoneySeparators()));
        return {};
    }
    const int row = DataRow(index);
    if (role == Qt::DisplayRole) return Snapshot.Texts[static_cast<size_t>(row)][field];
    if (role == Qt::TextAlignmentRole && IsNumber(Snapshot.Fields[field]))
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant TGroupedDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    return Snapshot.Captions.at(static_cast<size_t>(Columns.at(static_cast<size_t>(section))));
}

// The group field must be in the snapshot, or all rows would fall into one group, so it is added
// if absent; Reload keeps it out of the columns. An empty list therefore leaves no columns, unlike
// in TDataSetModel, where it means the visible fields.
void TGroupedDataSetModel::SetColumns(std::vector<TGridColumn> columns) {
    if (std::none_of(columns.begin(), columns.end(),
                     [this](const TGridColumn& c) { return c.FieldName == GroupField; }))
        columns.push_back({GroupField, {}});
    Snapshot.Shown = std::move(columns);
    Reload();
}

TDBGroupedGrid::TDBGroupedGrid(db::TDataSet* dataSet, const std::string& groupField, QWidget* parent)
    : QWidget(parent),
      GroupedModel(new TGroupedDataSetModel(dataSet, groupField, this)),
      View(new QTreeView(this)),
      FooterLine(new QLabel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(View);
    layout->addWidget(FooterLine);
    FooterLine->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    View->setModel(GroupedModel);
    View->setSelectionBehavior(QAbstractItemView::SelectRows);
    View->setSelectionMode(QAbstractItemView::SingleSelection);
    View->setAllColumnsShowFocus(true);
    connect(GroupedModel, &TGroupedDataSetModel::Reloaded, this, &TDBGroupedGrid::Refresh);
    connect(View, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        // Double-clicks on group rows give -1 and are not reported.
        const int row = GroupedModel->DataRow(index);
        if (row >= 0) emit RowDoubleClicked(row);
    });
    connect(View->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
        RunHandler(this, [&] { GroupedModel->MoveTo(GroupedModel->DataRow(current)); });
    });
    // The model filled itself before the connection to Reloaded was made, so the first refresh is
    // called directly.
    Refresh();
}

void TDBGroupedGrid::Refresh() {
    // A model reset collapses the tree, so the groups are opened again each time.
    View->expandAll();
    // The total of a column the grid does not show (a price hidden by the price mode) is not shown.
    const QStringList texts = GroupedModel->FooterTexts();
    QStringList shown;
    // The index runs over the summaries, so a skipped one does not shift the pairing with texts.
    for (size_t i = 0; i < GroupedModel->SummaryList().size(); ++i)
        if (GroupedModel->ColumnOf(GroupedModel->SummaryList()[i].FieldName) >= 0)
            shown << texts.value(static_cast<int>(i));
    FooterLine->setText(shown.join("    "));
}

}  // namespace selector
