# The programs: the window (ventrik_gui) and the command line (ventrik).

# ---- the window's logic: start-up, quit rule, panel and pre-string callbacks (no Qt)
add_library(ventrik_gui_logic STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ventrik_gui.cpp
  ${CMAKE_SOURCE_DIR}/ui/prestring.cpp
  ${CMAKE_SOURCE_DIR}/ui/panel_callbacks.cpp
)
target_include_directories(ventrik_gui_logic PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(ventrik_gui_logic PUBLIC ventrik_link ventrik_ui ventrik_settings ventrik_state ventrik_platform)

# The simulated bootloader both programs offer with --simulator.
add_library(ventrik_simulated_port STATIC ${CMAKE_CURRENT_LIST_DIR}/simulated_port.cpp)
target_include_directories(ventrik_simulated_port PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(ventrik_simulated_port PUBLIC ventrik_sim ventrik_platform)

# ---- the window program
if(VENTRIK_BUILD_GUI)
  # The Designer panels, embedded; an object library so nothing drops their registration.
  qt_add_resources(ventrik_gui_qrc_sources ${CMAKE_SOURCE_DIR}/ui/ventrik_gui.qrc)
  add_library(ventrik_gui_resources OBJECT ${ventrik_gui_qrc_sources})
  target_link_libraries(ventrik_gui_resources PRIVATE Qt6::Core)

  add_executable(ventrik_gui ${CMAKE_CURRENT_LIST_DIR}/ventrik_gui_main.cpp)
  target_link_libraries(ventrik_gui PRIVATE ventrik_gui_logic ventrik_simulated_port ventrik_toolkit_qt ventrik_gui_resources)
  install(TARGETS ventrik_gui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# ---- the command-line program: ventrik
# (defined here, next to the window program)
add_executable(ventrik ${CMAKE_CURRENT_LIST_DIR}/ventrik_cli.cpp)
target_link_libraries(ventrik PRIVATE ventrik_gui_logic ventrik_link ventrik_simulated_port)
install(TARGETS ventrik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
