// The rebuild program: one window that repairs the tables of the folder Data beside the program.
#include <QApplication>
#include <QFile>

#include "engine/components/startup.h"
#include "rebuild/ui/rebuild_window.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    kavori::StartupComponents();
    int status = 0;
    {
        rebuild::TRebuildWindow window(QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString());
        window.show();
        status = application.exec();
    }
    kavori::ShutdownComponents();
    return status;
}
