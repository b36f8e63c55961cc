# The files by which the desktop knows Zelvo, all named by its app id: the desktop entry, the
# icon in the hicolor theme and the AppStream metadata. They are generated into
# build/packaging/share in the layout of /usr/share (and ~/.local/share), so that each kind
# of installation copies the tree as it stands; build/packaging/app-id holds the id for scripts.
set(ZELVO_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)
set(ZELVO_PACKAGING_SHARE ${ZELVO_PACKAGING_DIR}/share)

set(ZELVO_SCREENSHOTS_URL "" CACHE STRING
  "Web folder holding settings.png and tray-menu.png for the AppStream metadata (empty: the site's screenshots/, or none)")
set(screenshots ${ZELVO_SCREENSHOTS_URL})
if(NOT screenshots AND ZELVO_SITE_URL)
  set(screenshots "${ZELVO_SITE_URL}/screenshots")
endif()
set(ZELVO_METAINFO_SCREENSHOTS "")
if(screenshots)
  string(CONCAT ZELVO_METAINFO_SCREENSHOTS
    "  <screenshots>\n"
    "    <screenshot type=\"default\">\n"
    "      <caption>The Settings window: the hotkey, the language, the speech model and start at login</caption>\n"
    "      <image>${screenshots}/settings.png</image>\n"
    "    </screenshot>\n"
    "    <screenshot>\n"
    "      <caption>The tray menu while Zelvo listens</caption>\n"
    "      <image>${screenshots}/tray-menu.png</image>\n"
    "    </screenshot>\n"
    "  </screenshots>\n")
endif()

configure_file(${CMAKE_SOURCE_DIR}/packaging/zelvo.desktop.in
  ${ZELVO_PACKAGING_SHARE}/applications/${ZELVO_APP_ID}.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/zelvo.metainfo.xml.in
  ${ZELVO_PACKAGING_SHARE}/metainfo/${ZELVO_APP_ID}.metainfo.xml @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/share/zelvo/icons/AppIcon.svg
  ${ZELVO_PACKAGING_SHARE}/icons/hicolor/scalable/apps/${ZELVO_APP_ID}.svg COPYONLY)
file(WRITE ${ZELVO_PACKAGING_DIR}/app-id "${ZELVO_APP_ID}\n")
