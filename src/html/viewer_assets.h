// The viewer's files (share/viewer/), embedded into the program at build time by
// cmake/embed_viewer.cmake: the page is whole without them at run time.
#pragma once

#include <string_view>

enum class ViewerAsset {
    Page,    // viewer.html: the template with its markers for the style, the data and the script
    Style,   // viewer.css
    Script,  // viewer.js
};

std::string_view viewerAsset(ViewerAsset which);
