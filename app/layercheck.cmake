# Fails when a source of a lower layer includes what that layer may not see.
# A bare <QWidget> already fails to compile there (the module's folder is not
# on the include path); this catches the <QtWidgets/QWidget> form that the
# common Qt include root would let through, generated forms (ui_*.h), and
# headers of folders other than its own and the layers below it.
# Arguments: FOLDER, QT_ALLOWED (Qt module folders, comma separated),
# LAYERS_ALLOWED (app folders, comma separated), QT_ROOT (the folder that
# holds the Qt module folders), WINDOWS (ON for a folder of windows, which may
# also include its generated forms and the report engine's headers, both
# written without a folder), STAMP.
if(NOT IS_DIRECTORY "${QT_ROOT}/QtCore")
  message(FATAL_ERROR "No Qt include root given: ${QT_ROOT}")
endif()
string(REPLACE "," ";" qt_allowed "${QT_ALLOWED}")
string(REPLACE "," ";" layers_allowed "${LAYERS_ALLOWED}")
file(GLOB sources ${FOLDER}/*.cpp ${FOLDER}/*.h)
set(problems)
foreach(src ${sources})
  file(STRINGS ${src} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${lines})
    if(line MATCHES "<(Qt[A-Za-z]+)(/|>)")
      # <QtWidgets/QWidget> or <QtWidgets>; <QtGlobal> and the like are
      # headers of QtCore, not module folders
      set(module ${CMAKE_MATCH_1})
      if(IS_DIRECTORY "${QT_ROOT}/${module}")
        list(FIND qt_allowed ${module} at)
        if(at LESS 0)
          list(APPEND problems "${src}: ${line}")
        endif()
      endif()
    elseif(line MATCHES "\"([^\"]+)\"")
      set(inc ${CMAKE_MATCH_1})
      set(ok FALSE)
      foreach(layer ${layers_allowed})
        if(inc MATCHES "^${layer}/")
          set(ok TRUE)
        endif()
      endforeach()
      if(inc MATCHES "\\.moc$")
        set(ok TRUE)
      endif()
      if(WINDOWS AND NOT inc MATCHES "/")
        set(ok TRUE)
      endif()
      if(NOT ok)
        list(APPEND problems "${src}: ${line}")
      endif()
    endif()
  endforeach()
endforeach()
if(problems)
  string(REPLACE ";" "\n  " text "${problems}")
  message(FATAL_ERROR "Includes outside this layer's reach (${LAYERS_ALLOWED}; Qt ${QT_ALLOWED}):\n  ${text}")
endif()
file(WRITE ${STAMP} "ok\n")
