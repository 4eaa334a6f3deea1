# Translation catalogues "Quenta Manager.mo" for pt_BR, bg and es, generated
# from the application's sources at build time. Until real translations
# exist each catalogue carries the English texts (msgen). They are placed
# under <build>/share/locale, where the toolkit looks for a program in
# <build>/bin, and installed under <prefix>/share/locale.
find_program(XGETTEXT_EXECUTABLE xgettext REQUIRED)
find_program(MSGEN_EXECUTABLE msgen REQUIRED)
find_program(MSGINIT_EXECUTABLE msginit REQUIRED)
find_program(MSGFMT_EXECUTABLE msgfmt REQUIRED)

set(TOLMAR_LANGUAGES pt_BR bg es)
set(TOLMAR_DOMAIN "Quenta Manager")
file(GLOB_RECURSE TOLMAR_PO_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
list(SORT TOLMAR_PO_SOURCES)

set(_po_dir ${CMAKE_CURRENT_BINARY_DIR}/po)
set(_pot ${_po_dir}/quenta-manager.pot)
set(_english ${_po_dir}/english.po)
add_custom_command(OUTPUT ${_pot} ${_english}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_po_dir}
  COMMAND ${XGETTEXT_EXECUTABLE} --language=C++ --from-code=UTF-8 --keyword=_ --keyword=wxTRANSLATE
          --package-name=${TOLMAR_DOMAIN} --omit-header --no-location --sort-output
          -o ${_pot} ${TOLMAR_PO_SOURCES}
  COMMAND ${MSGEN_EXECUTABLE} --no-location -o ${_english} ${_pot}
  DEPENDS ${TOLMAR_PO_SOURCES}
  COMMENT "Extracting the message identifiers of Quenta Manager"
  VERBATIM)

set(_mo_files)
foreach(lang IN LISTS TOLMAR_LANGUAGES)
  set(_po ${_po_dir}/${lang}.po)
  set(_mo_dir ${CMAKE_BINARY_DIR}/share/locale/${lang}/LC_MESSAGES)
  set(_mo "${_mo_dir}/${TOLMAR_DOMAIN}.mo")
  add_custom_command(OUTPUT ${_mo}
    COMMAND ${MSGINIT_EXECUTABLE} --no-translator --no-wrap -l ${lang}.UTF-8 -i ${_english} -o ${_po}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_mo_dir}
    COMMAND ${MSGFMT_EXECUTABLE} --check-format --check-domain -o ${_mo} ${_po}
    DEPENDS ${_english}
    COMMENT "Building the ${lang} catalogue"
    VERBATIM)
  list(APPEND _mo_files ${_mo})
  install(FILES ${_mo} DESTINATION share/locale/${lang}/LC_MESSAGES)
endforeach()
add_custom_target(tolmar_translations ALL DEPENDS ${_mo_files})
add_dependencies(quenta-manager tolmar_translations)
