// Start-up placeholder: scans for systems and lists them, proving the chain from the
// program through the device library to the (simulated) systems.

#include <feld/System.h>

#include <QApplication>
#include <QListWidget>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <exception>

namespace {

QStringList scan_systems()
{
    try {
        QStringList lines;
        for (const auto& system : Feld::ConnectionList().Scan()) {
            lines << QStringLiteral("%1  |  %2")
                         .arg(QString::fromStdString(system->ConnPort()),
                             QString::fromStdString(system->Synth().Model()));
        }
        if (lines.isEmpty())
            lines << QStringLiteral("No systems found.");
        return lines;
    } catch (const std::exception& e) {
        return { QString::fromStdString(e.what()) };
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ardley Controller"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Ardley Controller"));
    auto* systems = new QListWidget(&window);
    systems->addItems(scan_systems());
    window.setCentralWidget(systems);
    window.resize(500, 300);
    window.show();

    return QApplication::exec();
}
