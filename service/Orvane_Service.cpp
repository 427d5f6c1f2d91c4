// The executable of the service "OrvaneService". Started by the service
// control manager it runs the monitor; started from a command line with
// "/install" or "/uninstall" (and "/silent") it registers or removes itself
// and ends. Either way the module is created first, so its host file is
// read and its timer armed before the command line is looked at.
#include "host/SvcMgr.h"
#include "service/Main.h"
#include "service/SurucuSec.h"

using namespace orvane;

int main(int argc, char* argv[]) {
    TServiceProcess process(argc, argv);
    return process.Run([] {
        TServiceApplication& application = *SvcMgr::Application;
        if (!application.DelayInitialize() || application.Installing()) application.Initialize();
        application.CreateForm(OrvaneService);
        // The form framework's main form: created, never shown.
        application.CreateForm(SurucuSecimi);
        application.Run();
    });
}
