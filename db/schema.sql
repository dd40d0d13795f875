-- Kavelin meet database: the part of the schema that the photo-finish bridge (hytekbridge)
-- reads and writes.
--
-- The meet-management system owns this database: it creates it, fills it and keeps it. The
-- bridge never creates or alters anything here; this file exists so that the bridge can be
-- developed, tested and demonstrated against a real server. Load it into an empty database with
-- UTF8 encoding, then load demo-meet.sql:
--
--     psql -v ON_ERROR_STOP=1 -d kavelin -f db/schema.sql -f db/demo-meet.sql
--
-- Besides the meet tables it holds one table of its own, function_call_log, in which the
-- photo-finish functions and two triggers record every write that arrives from the bridge, in the
-- order it arrived, so that tests can read exactly what was called.
--
-- Conventions of the meet system that the bridge's statements depend on:
--   * competitors.bib and licenses.licensenumber are text that the bridge compares as numbers.
--     It casts only text that reads as a number, so an empty bib or a licence number such as
--     "B-4711" simply matches nobody. (A plain CAST(... AS numeric) over such rows, which the
--     server may evaluate on every row across all competitions, would fail the whole
--     statement.)
--   * A licence belongs to one athlete in one team for one season. The start list joins entries
--     to competitors by licence, so a licence must be entered in at most one competition;
--     otherwise every start-list line of that athlete appears once per competition.
--   * rounds.combinedeventtype is 0 for a round that is not a discipline of a combined event.

SET client_encoding = 'UTF8';
SET client_min_messages = warning;

BEGIN;

-- Competition structure ------------------------------------------------------------------------

CREATE TABLE competitions (
    id          serial PRIMARY KEY,
    name        text NOT NULL,
    startdate   date,
    enddate     date,
    venue       text
);

-- One part of a competition's programme (a morning, an afternoon, a day).
CREATE TABLE sessions (
    id          serial PRIMARY KEY,
    competition integer NOT NULL REFERENCES competitions (id) ON DELETE CASCADE,
    name        text NOT NULL,
    -- Start of the session: date and time, so that two sessions of one day keep their order.
    date        timestamp without time zone
);
CREATE INDEX sessions_competition_idx ON sessions (competition);

-- fieldtype: the first letter is the kind of discipline:
--   L  running event (track or road), timed by photo finish
--   V  field event measured in distance (jumps, throws)
--   H  field event measured in height (high jump, pole vault)
--   M  combined event as a whole
-- Kids-athletics types carry a second letter ('k'); the type imported from the old youth module
-- kept its lower-case code.
-- combinedeventsquantity: number of disciplines; 1 for an ordinary event.
CREATE TABLE eventtypes (
    id                     serial PRIMARY KEY,
    name                   text NOT NULL,
    fieldtype              text NOT NULL DEFAULT 'L',
    combinedeventsquantity integer NOT NULL DEFAULT 1
);

-- seqno is the event number used on the timing side (FinishLynx); it is unique within a
-- competition in practice, but the meet system does not enforce that while an organiser
-- renumbers the programme.
CREATE TABLE events (
    id          serial PRIMARY KEY,
    competition integer NOT NULL REFERENCES competitions (id) ON DELETE CASCADE,
    seqno       integer NOT NULL,
    name        text NOT NULL,
    type        integer NOT NULL REFERENCES eventtypes (id),
    gender      text
);
CREATE INDEX events_competition_seqno_idx ON events (competition, seqno);

-- A round of an event (heats, semi-final, final; or one discipline of a combined event).
-- combinedeventtype: for a round of a combined event, the eventtypes.id of the discipline;
-- 0 otherwise (and where the organiser left it unset).
CREATE TABLE rounds (
    id                serial PRIMARY KEY,
    event             integer NOT NULL REFERENCES events (id) ON DELETE CASCADE,
    seqno             integer NOT NULL,
    name              text,
    session           integer REFERENCES sessions (id) ON DELETE SET NULL,
    timescheduled     timestamp without time zone,
    combinedeventtype integer NOT NULL DEFAULT 0
);
CREATE INDEX rounds_event_seqno_idx ON rounds (event, seqno);

-- A heat of a round (for a field event: a group).
CREATE TABLE heats (
    id            serial PRIMARY KEY,
    round         integer NOT NULL REFERENCES rounds (id) ON DELETE CASCADE,
    seqno         integer NOT NULL,
    timescheduled timestamp without time zone
);
CREATE INDEX heats_round_seqno_idx ON heats (round, seqno);

-- People and entries -----------------------------------------------------------------------------

CREATE TABLE athletes (
    id          serial PRIMARY KEY,
    lastname    text NOT NULL,
    firstname   text NOT NULL,
    gender      text NOT NULL,           -- 'W' or 'M'
    birthdate   date,
    nationality text
);

CREATE TABLE teams (
    id          serial PRIMARY KEY,
    name        text NOT NULL,
    shortname   text
);

-- The federation licence of an athlete for a team and a season. licensenumber is the
-- federation's number (decimal digits, leading zeros allowed), NULL for a day licence.
CREATE TABLE licenses (
    id            serial PRIMARY KEY,
    athlete       integer NOT NULL REFERENCES athletes (id),
    team          integer REFERENCES teams (id),
    licensenumber text,
    season        integer NOT NULL
);

-- An athlete entered in a competition, with the bib worn there.
CREATE TABLE competitors (
    id          serial PRIMARY KEY,
    competition integer NOT NULL REFERENCES competitions (id) ON DELETE CASCADE,
    athlete     integer NOT NULL REFERENCES athletes (id),
    license     integer REFERENCES licenses (id),
    bib         text
);
CREATE INDEX competitors_competition_idx ON competitors (competition);
CREATE INDEX competitors_license_idx ON competitors (license);

-- One start position in a heat: a lane (or start order) with its result. laneorder is the lane;
-- initialorder is the lane as first drawn.
CREATE TABLE participations (
    id           serial PRIMARY KEY,
    heat         integer NOT NULL REFERENCES heats (id) ON DELETE CASCADE,
    laneorder    integer,
    initialorder integer,
    result       numeric,                -- seconds
    wind         numeric,                -- metres per second
    timingcode   varchar(8),             -- 'PHM' or 'PHF' from photo finish
    resultsource varchar(40)
);
CREATE INDEX participations_heat_idx ON participations (heat);

-- The competitors who fill one participation: one for an individual event, the runners of a
-- relay team in running order (seqno 1 is the first runner).
CREATE TABLE participants (
    id            serial PRIMARY KEY,
    participation integer NOT NULL REFERENCES participations (id) ON DELETE CASCADE,
    competitor    integer NOT NULL REFERENCES competitors (id),
    seqno         integer NOT NULL DEFAULT 1
);
CREATE INDEX participants_participation_idx ON participants (participation);

-- Flattened views that the meet system's clients read --------------------------------------------

-- One row per participant (so a relay participation gives one row per runner).
CREATE VIEW _participants AS
SELECT pn.id            AS participations_id,
       pn.heat          AS participations_heat,
       pn.laneorder     AS participations_laneorder,
       pn.initialorder  AS participations_initialorder,
       pt.id            AS participants_id,
       pt.seqno         AS participants_seqno,
       c.id             AS competitors_id,
       c.competition    AS competitors_competition,
       c.athlete        AS competitors_athlete,
       c.license        AS competitors_license,
       c.bib            AS competitors_bib
FROM participations pn
JOIN participants pt ON pt.participation = pn.id
JOIN competitors c ON c.id = pt.competitor;

-- One row per competitor that has a licence, with the athlete and the licence's team.
CREATE VIEW _competitors AS
SELECT c.id                        AS competitors_id,
       c.competition               AS competitors_competition,
       c.bib                       AS competitors_bib,
       l.id                        AS licenses_id,
       l.licensenumber             AS licenses_licensenumber,
       l.season                    AS licenses_season,
       a.id                        AS athletes_id,
       a.firstname                 AS athletes_firstname,
       a.lastname                  AS athletes_lastname,
       a.gender                    AS athletes_gender,
       a.birthdate::timestamp      AS athletes_birthdate,
       t.id                        AS teams_id,
       t.name                      AS teams_name
FROM competitors c
JOIN licenses l ON l.id = c.license
JOIN athletes a ON a.id = c.athlete
LEFT JOIN teams t ON t.id = l.team;

-- Notices for the other clients of the meet system (scoreboard, announcer, live results).
-- data names the heat: '<heats.id>;<source>'.
CREATE TABLE whatishappening (
    id      serial PRIMARY KEY,
    type    text NOT NULL,
    data    text,
    created timestamp with time zone NOT NULL DEFAULT clock_timestamp()
);

-- Record of the writes that arrive from the photo-finish side ------------------------------------

-- One row per call of photofinishresult or quilloteklogheat, per lane update of a participation
-- and per notice in whatishappening, in arrival order (id). Only the columns that belong to the
-- kind of row (fn) are filled.
--   fn = 'photofinishresult': participation, seconds, wind, source, sequence, timingcode, flags
--   fn = 'quilloteklogheat':  participation, source, heat (the participation's heat, if any)
--   fn = 'participations':    participation, laneorder, initialorder (UPDATE of those columns)
--   fn = 'whatishappening':   notice_type, notice_data (INSERT)
CREATE TABLE function_call_log (
    id            bigserial PRIMARY KEY,
    fn            text NOT NULL,
    participation integer,
    seconds       numeric,
    wind          numeric,
    source        varchar,
    sequence      smallint,
    timingcode    varchar,
    flags         integer,
    heat          integer,
    laneorder     integer,
    initialorder  integer,
    notice_type   text,
    notice_data   text,
    called_at     timestamp with time zone NOT NULL DEFAULT clock_timestamp()
);

-- Stores a photo-finish result for a participation: the time in seconds, the wind (NULL when
-- none was measured), the source program, the result sequence (1 = first timing), the timing
-- code ('PHM' for a time given to the tenth, 'PHF' otherwise) and flags (0 = a
-- valid result). A participation id that does not exist stores nothing but is still recorded.
CREATE FUNCTION photofinishresult(p_participation integer,
                                  p_seconds numeric,
                                  p_wind numeric,
                                  p_source varchar,
                                  p_sequence smallint,
                                  p_timingcode varchar,
                                  p_flags integer)
RETURNS void
LANGUAGE plpgsql
AS $$
BEGIN
    INSERT INTO function_call_log (fn, participation, seconds, wind, source, sequence, timingcode, flags)
    VALUES ('photofinishresult', p_participation, p_seconds, p_wind, p_source, p_sequence,
            p_timingcode, p_flags);

    UPDATE participations
       SET result = p_seconds, wind = p_wind, timingcode = p_timingcode, resultsource = p_source
     WHERE id = p_participation;
END;
$$;

-- Marks the heat of a participation as having results from the timing side (the meet system's
-- live-results feed picks it up from here).
CREATE FUNCTION quilloteklogheat(p_participation integer, p_source varchar)
RETURNS void
LANGUAGE plpgsql
AS $$
BEGIN
    INSERT INTO function_call_log (fn, participation, source, heat)
    VALUES ('quilloteklogheat', p_participation, p_source,
            (SELECT heat FROM participations WHERE id = p_participation));
END;
$$;

CREATE FUNCTION log_participation_lanes() RETURNS trigger
LANGUAGE plpgsql
AS $$
BEGIN
    INSERT INTO function_call_log (fn, participation, laneorder, initialorder)
    VALUES ('participations', NEW.id, NEW.laneorder, NEW.initialorder);
    RETURN NULL;
END;
$$;

CREATE TRIGGER participations_lanes_logged
    AFTER UPDATE OF laneorder, initialorder ON participations
    FOR EACH ROW EXECUTE FUNCTION log_participation_lanes();

CREATE FUNCTION log_whatishappening() RETURNS trigger
LANGUAGE plpgsql
AS $$
BEGIN
    INSERT INTO function_call_log (fn, notice_type, notice_data)
    VALUES ('whatishappening', NEW.type, NEW.data);
    RETURN NULL;
END;
$$;

CREATE TRIGGER whatishappening_logged
    AFTER INSERT ON whatishappening
    FOR EACH ROW EXECUTE FUNCTION log_whatishappening();

COMMIT;
