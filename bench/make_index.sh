#!/usr/bin/env bash
# make_index.sh INVOKE DATA_DIR [ROWS] [mixed]: an index of ROWS (default 100,000) generated rows in
# DATA_DIR/veltrin.sqlite. With "mixed" the names and folders mix scripts (Latin with accents,
# Cyrillic and CJK, in upper and lower case), two words to a name.
set -euo pipefail
invoke=$1
data=$2
rows=${3:-100000}
if [[ ${4:-} == mixed ]]; then
  words="(0, 'Résumé'), (1, 'Отчёт'), (2, '報告書'), (3, 'Café'), (4, 'БЮДЖЕТ'), (5, '計画'), (6, 'Übersicht'),
         (7, 'смета'), (8, '写真'), (9, 'Año'), (10, 'Договор')"
  second="' ' || (SELECT w FROM words WHERE k = (i / 121) % 11) || '_'"
else
  words="(0, 'report'), (1, 'invoice'), (2, 'plan'), (3, 'budget'), (4, 'photo'), (5, 'notes'), (6, 'draft'),
         (7, 'summary'), (8, 'site'), (9, 'minutes'), (10, 'contract')"
  second="'-'"
fi
"$invoke" --data-dir "$data" dashboard_stats >/dev/null  # creates the database and its schema
sqlite3 "$data/veltrin.sqlite" <<SQL
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $((rows - 1))),
words(k, w) AS (VALUES $words),
rows AS (
  SELECT i,
         '/home/user/Documents/project' || (i % 97) || '/' || (SELECT w FROM words WHERE k = i % 11) AS folder,
         (SELECT w FROM words WHERE k = (i / 11) % 11) || $second || i || '.' ||
           (CASE i % 5 WHEN 0 THEN 'pdf' WHEN 1 THEN 'docx' WHEN 2 THEN 'xlsx' WHEN 3 THEN 'jpg' ELSE 'txt' END) AS name,
         (CASE i % 5 WHEN 0 THEN 'pdf' WHEN 1 THEN 'docx' WHEN 2 THEN 'xlsx' WHEN 3 THEN 'jpg' ELSE 'txt' END) AS ext
  FROM n)
INSERT INTO files (path, name, extension, size_bytes, created_at, modified_at, indexed_at, source_root, search_tokens)
SELECT folder || '/' || name, name, ext, 1000 + i, 1600000000 + i * 7, 1600000000 + ((i * 7919) % 100000) * 60,
       1700000000, '/home/user/Documents', lower(name) || ' ' || lower(folder || '/' || name)
FROM rows;
COMMIT;
SQL
