/*
 * Defines the schema batch that setup_app runs through execute_batch: scan roots, the file index
 * with indexes on modified time, extension and source root, and organization actions with their
 * original and new path pairs. Each statement uses IF NOT EXISTS, so running the batch again on an
 * existing database changes nothing. The action_id reference is enforced because Connection::open
 * turns foreign keys on.
 */
#include "store/schema.h"

namespace veltrin {

// path is UNIQUE in both scan_roots and files, so inserting a path twice fails. created_at,
// modified_at, remark and reverted_at may be NULL and are read back as absent values.
const std::string_view kSchemaSql = R"(
        CREATE TABLE IF NOT EXISTS scan_roots (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            path TEXT NOT NULL UNIQUE,
            added_at INTEGER NOT NULL
        );

        CREATE TABLE IF NOT EXISTS files (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            path TEXT NOT NULL UNIQUE,
            name TEXT NOT NULL,
            extension TEXT NOT NULL,
            size_bytes INTEGER NOT NULL,
            created_at INTEGER,
            modified_at INTEGER,
            indexed_at INTEGER NOT NULL,
            source_root TEXT NOT NULL,
            search_tokens TEXT NOT NULL
        );

        CREATE INDEX IF NOT EXISTS idx_files_modified ON files(modified_at DESC);
        CREATE INDEX IF NOT EXISTS idx_files_extension ON files(extension);
        CREATE INDEX IF NOT EXISTS idx_files_source_root ON files(source_root);

        CREATE TABLE IF NOT EXISTS organization_actions (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            action_type TEXT NOT NULL,
            title TEXT NOT NULL,
            remark TEXT,
            created_at INTEGER NOT NULL,
            reverted_at INTEGER
        );

        CREATE TABLE IF NOT EXISTS organization_action_files (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            action_id INTEGER NOT NULL,
            original_path TEXT NOT NULL,
            new_path TEXT NOT NULL,
            FOREIGN KEY(action_id) REFERENCES organization_actions(id)
        );

        CREATE INDEX IF NOT EXISTS idx_actions_created ON organization_actions(created_at DESC);
        CREATE INDEX IF NOT EXISTS idx_action_files_action ON organization_action_files(action_id);
        )";


}  // namespace veltrin
