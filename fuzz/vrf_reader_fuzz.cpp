// The .vrf project file reader on arbitrary bytes: a file either loads into the ten blocks or is
// refused with "The data is incorrect" (or left unread for its later version); nothing else may
// escape, crash or allocate beyond the input. A file that loads is written again and read back:
// the second writing must give the same bytes as the first.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/db/mem_data.h"
#include "selector/shell/project_file.h"

namespace {

using namespace selector;

// Fields of every type code the project tables use, named as columns of those tables so that the
// seeds' entries match.
std::unique_ptr<db::TdxMemData> Block() {
    struct TFieldDef {
        const char* Name;
        db::TFieldType Type;
        int32_t Size;
    };
    static const TFieldDef fields[] = {
        {"unit", db::ftString, 30},     {"ID", db::ftAutoInc, 0},      {"system", db::ftInteger, 0},
        {"location", db::ftString, 30}, {"price", db::ftCurrency, 0},  {"length", db::ftFloat, 0},
        {"buildPipework", db::ftBoolean, 0}, {"ProjectDate", db::ftDate, 0}, {"Notes", db::ftMemo, 0},
        {"Title", db::ftString, 100},   {"Qty", db::ftFloat, 0},       {"systemName", db::ftString, 30},
    };
    auto table = std::make_unique<db::TdxMemData>(nullptr);
    for (const TFieldDef& def : fields) {
        std::unique_ptr<db::TField> field = db::CreateField(def.Type, def.Size);
        field->FieldName = def.Name;
        table->AddField(std::move(field));
    }
    return table;
}

struct TBlocks {
    TBlocks() {
        for (int b = 0; b < kVrfBlockCount; ++b) {
            Owned[b] = Block();
            Tables[b] = Owned[b].get();
        }
    }
    std::array<std::unique_ptr<db::TdxMemData>, kVrfBlockCount> Owned;
    TVrfTables Tables{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    TBlocks blocks;
    TVrfFile file;
    try {
        file = ReadVrfTables(bytes, blocks.Tables);
    } catch (const EProjectFileError&) {
        return 0;
    }
    if (!file.Readable) return 0;

    TVrfHeader header = file.Header;
    const std::string first = BuildVrfFile(header, blocks.Tables);
    TBlocks again;
    const TVrfFile reread = ReadVrfTables(first, again.Tables);
    if (!reread.Readable) std::abort();
    TVrfHeader header2 = reread.Header;
    if (BuildVrfFile(header2, again.Tables) != first) std::abort();
    return 0;
}
