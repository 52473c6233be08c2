# The program as it is shipped: the Windows executable's resources, the install layout, the
# Qt runtime beside the executable on Windows, and the packages CPack makes.
#
# The tray menu loads its icon from <executable dir>/data/<asset folder>/assets/tray_icon.ico;
# an installed Linux program also looks in <prefix>/share/zandivo/assets/.
include(GNUInstallDirs)

set(ZANDIVO_TRAY_ICON ${PROJECT_SOURCE_DIR}/assets/tray_icon.ico)

install(TARGETS zandivo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(WIN32)
  # A GUI program: no console window opens with it.
  set_target_properties(zandivo PROPERTIES WIN32_EXECUTABLE ON)
  # The version resource names the per-user data folder (%APPDATA%\<CompanyName>\<ProductName>).
  configure_file(${CMAKE_CURRENT_LIST_DIR}/app_icon.rc.in ${PROJECT_BINARY_DIR}/app_icon.rc @ONLY)
  target_sources(zandivo PRIVATE ${PROJECT_BINARY_DIR}/app_icon.rc)
  target_link_libraries(zandivo PRIVATE zandivo_version_resource)

  install(FILES ${ZANDIVO_TRAY_ICON}
          DESTINATION ${CMAKE_INSTALL_BINDIR}/data/${ZANDIVO_ASSET_FOLDER}/assets)

  # Qt's libraries and plugins, and the QML modules the window imports (QtQuick,
  # QtQuick.Controls.Material, QtQuick.Layouts), found by scanning the window's QML.
  qt_generate_deploy_app_script(
    TARGET zandivo
    OUTPUT_SCRIPT zandivo_deploy_script
    NO_TRANSLATIONS
    NO_COMPILER_RUNTIME
    DEPLOY_TOOL_OPTIONS --qmldir ${PROJECT_SOURCE_DIR}/src/features/main_window/qml)
  install(SCRIPT ${zandivo_deploy_script})

  # Qt's OpenSSL TLS backend is a plugin, so the scan of the executable's imports does not
  # reach libssl; it goes beside the executable with libcrypto.
  cmake_path(GET OPENSSL_INCLUDE_DIR PARENT_PATH openssl_root)
  file(GLOB openssl_ssl_runtime "${openssl_root}/bin/libssl-3*.dll")
  if(openssl_ssl_runtime)
    install(FILES ${openssl_ssl_runtime} DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()

  # The MSVC runtime goes beside the executable too: no redistributable to install first.
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${CMAKE_INSTALL_BINDIR})
  include(InstallRequiredSystemLibraries)
else()
  install(FILES ${ZANDIVO_TRAY_ICON} DESTINATION ${CMAKE_INSTALL_DATADIR}/zandivo/assets)
  # The menu entry and its icon.
  install(FILES ${PROJECT_SOURCE_DIR}/assets/zandivo.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/assets/tray_icon.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME zandivo.svg)
endif()

# Values reach cpack as written here (backslashes included).
set(CPACK_VERBATIM_VARIABLES TRUE)
set(CPACK_PACKAGE_NAME "${ZANDIVO_PRODUCT_NAME}")
set(CPACK_PACKAGE_VENDOR "${ZANDIVO_COMPANY_NAME}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Zandivo: the PC companion of the Zandivo phone remote control")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "${ZANDIVO_PRODUCT_NAME}")
# A Start menu entry for the program.
set(CPACK_PACKAGE_EXECUTABLES zandivo "${ZANDIVO_PRODUCT_NAME}")
if(WIN32)
  set(CPACK_GENERATOR NSIS ZIP)
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  set(CPACK_NSIS_DISPLAY_NAME "${ZANDIVO_PRODUCT_NAME}")
  set(CPACK_NSIS_PACKAGE_NAME "${ZANDIVO_PRODUCT_NAME}")
  # makensis wants Windows separators in these paths.
  file(TO_NATIVE_PATH "${ZANDIVO_TRAY_ICON}" tray_icon_native)
  set(CPACK_NSIS_MUI_ICON "${tray_icon_native}")
  set(CPACK_NSIS_MUI_UNIICON "${tray_icon_native}")
  set(CPACK_NSIS_INSTALLED_ICON_NAME "${CMAKE_INSTALL_BINDIR}\\zandivo.exe")
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  # Phones reach the program through one inbound firewall rule for its executable, whatever port
  # it listens on. Only the installer runs elevated, as adding a rule needs; the program merely
  # checks that the rule is there. Deleting first keeps a reinstall from adding a second rule.
  set(netsh "nsExec::Exec '\"$SYSDIR\\netsh.exe\" advfirewall firewall")
  set(rule "name=Zandivo program=\"$INSTDIR\\${CMAKE_INSTALL_BINDIR}\\zandivo.exe\"")
  set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "${netsh} delete rule ${rule}'\nPop $0\n\
${netsh} add rule ${rule} dir=in action=allow protocol=TCP'\nPop $0")
  set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "${netsh} delete rule ${rule}'\nPop $0")
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_NAME zandivo)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZANDIVO_COMPANY_NAME}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Lets a phone control this PC: keys, media and windows, over TLS on the local network.")
  # The libraries the program links come from dpkg-shlibdeps. The QML modules the window
  # imports are loaded at run time, which no scan of the executable sees: they are the ones the
  # program needs to run (tools/debian-packages).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The debug information stays in the build tree.
  set(CPACK_STRIP_FILES ON)
  file(STRINGS ${PROJECT_SOURCE_DIR}/tools/debian-packages run_packages REGEX "^qml6-module-")
  list(JOIN run_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
endif()
include(CPack)
