/*
 * Builds the registry script text of one class by joining its names and formatted GUID into one
 * line per key or value. It touches no registry and leaves the %...% placeholders in the text as
 * they stand.
 */
#include "plugin/registration_script.h"

namespace plugin {

std::string SelfRegistrationScript(const std::string& name, const GUID& clsid) {
    // For "CNEXTaskMgr" this gives "CNEXTaskMgr.CNEXTaskMgr.1", and the version-independent form
    // below drops the ".1". CurVer ties the second name to the first, so both must come from the
    // same `name`.
    const std::string progId = name + "." + name + ".1";
    const std::string independent = name + "." + name;
    const std::string id = com::FormatGuid(clsid);
    const std::string key = "CLSID\\" + id;
    return progId + " = '%FriendlyName%'\n" +                              //
           progId + "\\CLSID = '" + id + "'\n" +                           //
           independent + " = '%FriendlyName%'\n" +                         //
           independent + "\\CLSID = '" + id + "'\n" +                      //
           independent + "\\CurVer = '" + progId + "'\n" +                 //
           key + " = '%FriendlyName%'\n" +                                 //
           key + "\\ProgID = '" + progId + "'\n" +                         //
           key + "\\VersionIndependentProgID = '" + independent + "'\n" +  //
           key + "\\Programmable\n" +                                      //
           key + "\\%MODULETYPE% = '%MODULE%'\n" +                         //
           key + "\\%MODULETYPE% val ThreadingModel = 'free'\n" +          //
           key + " val AppID = '%APPID%'\n" +                              //
           key + "\\TypeLib = '%MODULEGUID%'\n";
}

}  // namespace plugin
