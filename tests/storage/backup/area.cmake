# The script that writes the hostile archives the restore must refuse.
target_compile_definitions(${VOREL_TEST_TARGET} PRIVATE BACKUP_TEST_DATA="${area_dir}/data")
