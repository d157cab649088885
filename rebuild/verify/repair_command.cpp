// The command line of the table repair program.
#include "rebuild/verify/repair_command.h"

#include <exception>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/engine_session.h"
#include "engine/storage/engine_error.h"

namespace kavori {

namespace {

// The handler gets back the untyped pointer given to SetLogHandler, so that pointer must be a
// std::ostream*, as &out in RunTableRepair is.
void PrintLine(void* out, TDataCursor*, const std::string& message) {
    *static_cast<std::ostream*>(out) << message << '\n';
}

// Where the passwords of encrypted tables come from: the lines of standard input, one for each
// request, or the terminal, asked a few times per table.
struct TPasswordSource {
    std::istream* Lines = nullptr;
    const TAskPassword* Ask = nullptr;
    std::string AskedTable;
    // Counts the requests made for AskedTable alone; a request for another table name starts it
    // again at 0.
    int Asked = 0;
};

constexpr int kPasswordAttempts = 3;

// False turns the request down; true means a password was added to the session. The context must
// be the TPasswordSource registered with the cursor.
bool SupplyPassword(void* context, TDataCursor* cursor) {
    auto* source = static_cast<TPasswordSource*>(context);
    std::optional<std::string> password;
    if (source->Lines != nullptr) {
        std::string line;
        // Each request uses up one line, even a repeated one for the same table, so the lines must
        // come in the order of the requests.
        if (!std::getline(*source->Lines, line)) return false;
        // getline drops only the '\n'; without this, input with CRLF line ends would leave a '\r'
        // in the password.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        password = line;
    } else if (source->Ask != nullptr && *source->Ask) {
        if (source->AskedTable != cursor->TableName()) {
            source->AskedTable = cursor->TableName();
            source->Asked = 0;
        }
        // Requests one to three see 0, 1 and 2 and are asked; the fourth sees 3 and is refused
        // without a prompt.
        if (source->Asked++ >= kPasswordAttempts) return false;
        password = (*source->Ask)(cursor->TableName());
    }
    if (!password || password->empty()) return false;
    cursor->Session()->AddPassword(*password);
    return true;
}

}  // namespace

// Returns 0 when every table's check answers true, 1 when one answers false, and 2 for wrong usage
// or an error.
int RunTableRepair(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out, std::ostream& err,
                   const TAskPassword& askPassword) {
    auto usage = [&] {
        err << "usage: tablerepair [--verify] [--force] [--restamp] [--password-stdin] <folder> <table>...\n";
        return 2;
    };
    bool verifyOnly = false;
    bool force = false;
    bool restamp = false;
    // Declared outside the table loop because the cursors hold its address and the prompt count
    // carries over from one cursor to the next.
    TPasswordSource passwords;
    passwords.Ask = &askPassword;
    std::vector<std::string> operands;
    for (const std::string& argument : arguments) {
        const std::string_view arg = argument;
        if (arg == "--verify") {
            verifyOnly = true;
        } else if (arg == "--force") {
            force = true;
        } else if (arg == "--restamp") {
            restamp = true;
        } else if (arg == "--password-stdin") {
            // SupplyPassword looks at Lines first, so with this option the terminal is not asked,
            // even once the input runs out.
            passwords.Lines = &in;
        } else if (arg.starts_with("--")) {
            return usage();
        } else {
            operands.emplace_back(arg);
        }
    }
    if (operands.size() < 2) return usage();

    int status = 0;
    try {
        TDataSession session;
        TDataDirectory* directory = session.OpenDirectory("repair", operands[0]);
        for (size_t t = 1; t < operands.size(); ++t) {
            // An engine error ends only its own table's turn; other exceptions reach the outer
            // handlers and end the run.
            try {
                TDataCursor cursor(directory);
                cursor.SetTableName(operands[t]);
                cursor.SetExclusive(true);
                cursor.SetReadOnly(verifyOnly);
                cursor.SetLogHandler(&out, PrintLine);
                cursor.SetPasswordCallback(&passwords, SupplyPassword);
                // The call stands first in the condition so that it runs whatever the status is.
                // The status test keeps an earlier 2: false, error, false gives 1, 2, 2.
                if (!cursor.VerifyOrRepairTable(verifyOnly, restamp, false, true, force) && status == 0) status = 1;
            } catch (const EKAVORIEngineError& e) {
                err << operands[t] << ": error " << e.ErrorCode << ": " << e.what() << '\n';
                status = 2;
            }
        }
    } catch (const EKAVORIEngineError& e) {
        err << "error " << e.ErrorCode << ": " << e.what() << '\n';
        return 2;
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        return 2;
    }
    out.flush();
    return status;
}

}  // namespace kavori
