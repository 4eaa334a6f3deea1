# Translation catalogues "Quenta Manager.mo" for pt_BR, bg and es, compiled
# from the sources in this folder: quenta-manager.pot, the message
# identifiers extracted from the application's sources, and one <lang>.po
# per language. A build only reads them. After a text was added or changed
# in the code, build the target tolmar_update_po: it extracts the template
# again and merges it into each .po, where the new text waits untranslated
# (the catalogue test fails until it is translated). The catalogues are
# placed under <build>/share/locale, where the toolkit looks for a program
# in <build>/bin, and installed under <prefix>/share/locale.
find_program(MSGFMT_EXECUTABLE msgfmt REQUIRED)

set(TOLMAR_LANGUAGES pt_BR bg es)
set(TOLMAR_DOMAIN "Quenta Manager")
set(TOLMAR_PO_DIR ${CMAKE_CURRENT_SOURCE_DIR}/po)
set(TOLMAR_PO_TOOL ${TOLMAR_PO_DIR}/po-tool)

set(_mo_files)
foreach(lang IN LISTS TOLMAR_LANGUAGES)
  set(_po ${TOLMAR_PO_DIR}/${lang}.po)
  set(_mo_dir ${CMAKE_BINARY_DIR}/share/locale/${lang}/LC_MESSAGES)
  set(_mo "${_mo_dir}/${TOLMAR_DOMAIN}.mo")
  add_custom_command(OUTPUT ${_mo}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_mo_dir}
    COMMAND ${MSGFMT_EXECUTABLE} --check -o ${_mo} ${_po}
    DEPENDS ${_po}
    COMMENT "Building the ${lang} catalogue"
    VERBATIM)
  list(APPEND _mo_files ${_mo})
  install(FILES ${_mo} DESTINATION share/locale/${lang}/LC_MESSAGES)
endforeach()
add_custom_target(tolmar_translations ALL DEPENDS ${_mo_files})
add_dependencies(quenta-manager tolmar_translations)

# Rewrites the committed template and .po files from the sources; never
# part of a normal build.
add_custom_target(tolmar_update_po
  COMMAND ${TOLMAR_PO_TOOL} update ${CMAKE_CURRENT_SOURCE_DIR}
  COMMENT "Extracting the messages of Quenta Manager into app/po and merging them into the catalogues"
  VERBATIM)
