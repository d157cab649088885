#include "selector/shell/main_window.h"

#include "engine/components/query.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "platform/db/mem_data.h"

namespace selector {

TfrmMain::TfrmMain(const std::string& programFolder, TFormView& view)
    : TForm("frmMain", view), FProgramFolder(programFolder) {
    kesSession = new kavori::TKAVORISession(this);
    kesSession->SetName("kesSession");
    kesSession->SetSessionName("kesSession");
    tbTranslate = new kavori::TKAVORITable(this);
    tbTranslate->SetName("tbTranslate");
    tbTranslate->SetSessionName("kesSession");
    tbTranslate->SetDatabaseName(DataFolder());
    tbTranslate->SetTableName("translate");
    memComp = new db::TdxMemData(this);
    memComp->SetName("memComp");
    const auto addField = [this](const std::string& name, db::TFieldType type, int32_t size) {
        std::unique_ptr<db::TField> field = db::CreateField(type, size);
        field->FieldName = name;
        memComp->AddField(std::move(field));
    };
    addField("cName", db::ftString, 50);
    addField("id", db::ftInteger, 0);
}

// The components it owns go with the form, the datasets before the session.
TfrmMain::~TfrmMain() = default;

std::string TfrmMain::DataFolder() const {
    return FProgramFolder + "Data/";
}

std::unique_ptr<kavori::TKAVORIQuery> TfrmMain::NewQuery(const std::vector<std::string>& lines) {
    auto query = std::make_unique<kavori::TKAVORIQuery>(nullptr);
    query->SetSessionName("kesSession");
    query->SetDatabaseName(DataFolder());
    db::TStringList sql;
    for (const std::string& line : lines) sql.Add(line);
    query->SetSQL(sql.Text());
    if (OnSQL) {
        std::string text = sql.Text();
        if (text.size() >= 2) text.resize(text.size() - 2);
        OnSQL(text);
    }
    return query;
}

}  // namespace selector
