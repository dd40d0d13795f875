# Sourced by the scripts that play the demo's meet traffic against a bridge and compare what they
# read: the SQL of the test's own meet database, and replies made comparable across runs.

# Runs one statement on the database that pg-cluster.sh's connection.env describes; prints the
# rows unaligned.
meet_sql() {
    PGPASSWORD=$HYTEK_TEST_PG_PASSWORD psql -X -At -h 127.0.0.1 -p "$HYTEK_TEST_PG_PORT" \
        -U "$HYTEK_TEST_PG_USER" "$HYTEK_TEST_PG_DATABASE" -c "$1"
}

# The schedule facts' reply carries the bridge's clock: its digits, in text and hex, are masked
# in a hytek-linecheck --raw report.
without_clock() {
    awk '/received  <SOH>SFR/ { sfr = 1 }
         sfr && /^    ok/ { sfr = 0 }
         { if (sfr) gsub(/[0-9]/, "#"); print }' "$1"
}
