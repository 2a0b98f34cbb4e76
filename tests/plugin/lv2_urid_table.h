#pragma once

// The URID map and unmap a small LV2 host gives its plug-ins: ids counted up from 1 in the
// order the URIs are first asked for. Used by the offline bounce host and the LV2 bench.
#include <lv2/urid/urid.h>

#include <map>
#include <string>
#include <vector>

struct Lv2UridTable
{
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> names { "" };

    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<Lv2UridTable*> (handle);
        if (const auto found = self.ids.find (uri); found != self.ids.end())
            return found->second;
        const auto id = (LV2_URID) self.names.size();
        self.names.emplace_back (uri);
        self.ids.emplace (uri, id);
        return id;
    }

    static const char* unmap (LV2_URID_Unmap_Handle handle, LV2_URID id)
    {
        auto& self = *static_cast<Lv2UridTable*> (handle);
        return id < self.names.size() ? self.names[id].c_str() : nullptr;
    }
};
