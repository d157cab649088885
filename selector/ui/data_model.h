// The grids of the selector: one table model over a dataset and one grouped variant of it.
//
// TDataSetModel shows a dataset's visible fields as columns (their display names as headers), its
// rows in the dataset's order, each value as its field shows it (display formats with the
// desktop's separators, lookup and calculated fields included). It follows the dataset through a
// data link: a change of rows or values reloads it, a scroll moves the current row. An edit in a
// cell posts to the dataset at once.
//
// TGroupedDataSetModel arranges the same rows under the values of a group field (the column itself
// hidden), with a group row holding the sums of the summed fields in their group format, and a
// footer of the totals in the footer format. Grids show it expanded, whole rows selected.
#pragma once

#include <QAbstractItemModel>
#include <QAbstractTableModel>
#include <QTableView>
#include <QTreeView>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/dataset.h"

class QLabel;

namespace selector {

// A column a grid shows: a field by name, and its caption (empty: the field's display name).
struct TGridColumn {
    std::string FieldName;
    std::string Caption;
};

// The rows of a dataset read for display: per row its bookmark and the display texts of the
// fields. Reading never fires the dataset's scroll events and leaves it on its current row.
struct TDataSetSnapshot {
    // The fields shown, in this order, when given (those the dataset has and keeps visible);
    // else every visible field in the dataset's order.
    std::vector<TGridColumn> Shown;
    std::vector<db::TField*> Fields;
    std::vector<QString> Captions;
    std::vector<db::TBookmark> Bookmarks;
    std::vector<std::vector<QString>> Texts;
    std::vector<std::vector<double>> Numbers;
    int CurrentRow = -1;

    void Read(db::TDataSet& dataSet, const db::TFormatSeparators& separators);
};

class TDataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TDataSetModel(db::TDataSet* dataSet, QObject* parent = nullptr);
    ~TDataSetModel() override;

    db::TDataSet* DataSet() const { return Data; }
    // The column of a field; -1 when it is not shown.
    int ColumnOf(const std::string& fieldName) const;
    db::TField* FieldAt(int column) const { return Snapshot.Fields.at(static_cast<size_t>(column)); }
    // The row the dataset is on; -1 for none.
    int CurrentRow() const { return Snapshot.CurrentRow; }
    // Makes `row` the dataset's current row (the user selected it): its scroll events run.
    void MoveTo(int row);
    // Reads the rows again.
    void Reload();
    // The columns shown (see TDataSetSnapshot::Shown). Reloads.
    void SetColumns(std::vector<TGridColumn> columns);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // The text into the field of that row, posted; false (the value unchanged) when the dataset
    // refused it, whose error goes to the error box.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

signals:
    // The dataset moved to another row.
    void CurrentRowChanged(int row);

private:
    class TLink;
    friend class TLink;
    db::TDataSet* Data;
    db::TDataSource* Source;
    std::unique_ptr<TLink> Link;
    TDataSetSnapshot Snapshot;
    bool Reading = false;
};

// A grid over a dataset: its own table model, single rows selected, the selection following the
// dataset's current row and moving it; no cell is edited in place.
class TDBGrid : public QTableView {
    Q_OBJECT
public:
    TDBGrid(db::TDataSet* dataSet, QWidget* parent = nullptr);
    TDataSetModel* Model() const { return DataModel; }

signals:
    void RowDoubleClicked(int row);

private:
    TDataSetModel* DataModel;
};

// The rows of a dataset under the values of one field.
class TGroupedDataSetModel : public QAbstractItemModel {
    Q_OBJECT
public:
    struct TSummary {
        std::string FieldName;
        // FormatFloat formats of the group rows' sums (empty: the group rows show none) and of
        // the footer's total. Currency fields are summed exactly.
        std::string GroupFormat;
        std::string FooterFormat;
    };

    TGroupedDataSetModel(db::TDataSet* dataSet, std::string groupField, QObject* parent = nullptr);
    ~TGroupedDataSetModel() override;

    void SetSummaries(std::vector<TSummary> summaries);
    const std::vector<TSummary>& SummaryList() const { return Summaries; }
    // The footer texts of the summed fields, in the order of the summaries.
    QStringList FooterTexts() const;
    // The footer's total of a summed field: the sum over every row.
    double Total(const std::string& fieldName) const;
    // Groups in ascending order of their texts (compared as the desktop compares texts, case
    // ignored) instead of the order of their first rows; with `sortField`, each group's rows in the
    // order of that field's texts, descending when asked. Reloads.
    void SetOrder(bool groupsAscending, std::string sortField = {}, bool sortDescending = false);
    // The fields shown first, in this order; the other shown fields follow in the dataset's order.
    // A group row's caption is in the first column, whichever field that is. Reloads.
    void SetColumnOrder(std::vector<std::string> firstFields);
    // The columns shown (see TDataSetSnapshot::Shown), the group field read besides. Reloads.
    void SetColumns(std::vector<TGridColumn> columns);
    // The dataset's field shown in a column.
    db::TField* FieldAt(int column) const;
    // The value of a data row's number field; 0 for null and for other fields.
    double NumberAt(const QModelIndex& index) const;
    int GroupCount() const { return static_cast<int>(Groups.size()); }
    // The column of a field; -1 for the group field and fields not shown.
    int ColumnOf(const std::string& fieldName) const;
    // The dataset row of a row index; -1 for a group row.
    int DataRow(const QModelIndex& index) const;
    void MoveTo(int dataRow);
    void Reload();

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    void Reloaded();

private:
    class TLink;
    friend class TLink;
    struct TGroup {
        QString Value;
        std::vector<int> Rows;
    };
    double Sum(const std::vector<int>& rows, const std::string& fieldName) const;

    db::TDataSet* Data;
    db::TDataSource* Source;
    std::unique_ptr<TLink> Link;
    std::string GroupField;
    std::vector<TSummary> Summaries;
    TDataSetSnapshot Snapshot;
    std::vector<int> Columns;  // snapshot field index of each column
    std::vector<std::string> FirstFields;
    std::vector<TGroup> Groups;
    bool Reading = false;
    bool GroupsAscending = false;
    std::string SortField;
    bool SortDescending = false;
};

// A grouped grid: expanded after every reload, whole rows selected, a footer line of totals; a
// double click on a row of data reports its dataset row.
class TDBGroupedGrid : public QWidget {
    Q_OBJECT
public:
    TDBGroupedGrid(db::TDataSet* dataSet, const std::string& groupField, QWidget* parent = nullptr);
    TGroupedDataSetModel* Model() const { return GroupedModel; }
    QTreeView* Tree() const { return View; }
    QLabel* Footer() const { return FooterLine; }

signals:
    void RowDoubleClicked(int dataRow);

private:
    void Refresh();
    TGroupedDataSetModel* GroupedModel;
    QTreeView* View;
    QLabel* FooterLine;
};

}  // namespace selector
