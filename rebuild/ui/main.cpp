// The rebuild program: one window that repairs the tables of the folder Data beside the program.
#include <QApplication>

#include "engine/components/startup.h"
#include "platform/rtl/files.h"
#include "rebuild/ui/rebuild_window.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    kavori::StartupComponents();
    int status = 0;
    {
        // The folder as the bytes of its path (Qt's own answer is empty for a name that is no UTF-8).
        rebuild::TRebuildWindow window(rtl::ProgramFolder());
        window.show();
        status = application.exec();
    }
    kavori::ShutdownComponents();
    return status;
}
