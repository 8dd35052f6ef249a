list(APPEND MORVIAPROTOCOLS_PROTOS
    ${CMAKE_CURRENT_LIST_DIR}/zub_pb.proto
    ${CMAKE_CURRENT_LIST_DIR}/morvia_overlay_for_peer.proto
    ${CMAKE_CURRENT_LIST_DIR}/morvia_overlay_for_service.proto
    ${CMAKE_CURRENT_LIST_DIR}/morvia_webbroker_service.proto
    ${CMAKE_CURRENT_LIST_DIR}/morvia_overlay_for_client.proto
)
