# The libraries of src/ and the ones each may use directly, lowest first. Linking
# (vorpex_library) and the include check (check_layers.cmake) both read this table; a
# library may include the headers of what it lists and of everything below those.
set(VORPEX_LAYERS core platform store ssh sftp forward session transfer editor bridge app)
set(VORPEX_USES_core "")
set(VORPEX_USES_platform core)
set(VORPEX_USES_store platform)
set(VORPEX_USES_ssh platform)
set(VORPEX_USES_sftp ssh)
set(VORPEX_USES_forward ssh store)
set(VORPEX_USES_session forward sftp ssh store)
set(VORPEX_USES_transfer sftp store)
set(VORPEX_USES_editor sftp ssh store)
set(VORPEX_USES_bridge core)
set(VORPEX_USES_app store bridge session forward sftp transfer editor)

# Every library `layer` may include: itself, what it uses, and all below those.
function(vorpex_layers_below layer out)
  set(found ${layer})
  set(pending ${VORPEX_USES_${layer}})
  while(pending)
    list(POP_FRONT pending next)
    if(NOT next IN_LIST found)
      list(APPEND found ${next})
      list(APPEND pending ${VORPEX_USES_${next}})
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
