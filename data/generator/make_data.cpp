// Puts the Data folder beside the program: every table of the schema, the product tables filled
// from the rows of data/rows, and blankdata.zip.
//
// Usage: ko_make_data ROWS_FOLDER PROGRAM_FOLDER
//
// The folder is made anew as PROGRAM_FOLDER/Data.new and then takes the place of
// PROGRAM_FOLDER/Data. A bad row stops the build with "file:line: reason".
#include <algorithm>
#include <filesystem>
#include <iostream>

#include "data/generator/data_folder.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc != 3) {
        std::cerr << "usage: ko_make_data ROWS_FOLDER PROGRAM_FOLDER\n";
        return 2;
    }
    try {
        std::vector<fs::path> files;
        for (const fs::directory_entry& entry : fs::directory_iterator(argv[1]))
            if (entry.path().extension() == ".csv") files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        std::vector<kodata::TDataRows> rows;
        for (const fs::path& file : files) rows.push_back(kodata::ReadRowsFile(file.string()));

        const fs::path program(argv[2]);
        const fs::path fresh = program / "Data.new";
        const fs::path data = program / "Data";
        fs::create_directories(program);
        fs::remove_all(fresh);
        fs::create_directory(fresh);
        kodata::WriteDataFolder(fresh.string() + "/", rows);
        fs::remove_all(data);
        fs::rename(fresh, data);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
